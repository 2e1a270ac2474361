// The player's proxy settings as Internet Options keeps them, read back for the URLs the updater
// fetches. Each test gets a current-user registry of its own, so the settings it writes never
// reach another program (under Wine, the other test programs share the prefix).

// clang-format off
#include <windows.h>
// clang-format on

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system_proxy.h"
#include "tests/support/HttpServer.h"

namespace toval {
namespace {

// The flags of Internet Options' connection settings.
constexpr DWORD kDirect = 1, kFixedProxy = 2, kConfigScript = 4, kAutoDetect = 8;

constexpr const char* kProxyVariables[] = {"http_proxy", "https_proxy", "all_proxy", "no_proxy"};

class SystemProxy : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : kProxyVariables) {
            const char* value = std::getenv(name);
            SavedVariables.emplace_back(name, value ? value : "");
            _putenv_s(name, "");
        }
        KeyPath = L"Software\\Toval system proxy test " + std::to_wstring(GetCurrentProcessId());
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, KeyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &OwnUser, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, OwnUser), ERROR_SUCCESS);
    }

    void TearDown() override {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        if (OwnUser) RegCloseKey(OwnUser);
        RegDeleteTreeW(HKEY_CURRENT_USER, KeyPath.c_str());
        for (const auto& [name, value] : SavedVariables) _putenv_s(name.c_str(), value.c_str());
    }

    // Writes the settings in the layout Windows keeps them in: a header, then the proxy, the
    // exceptions and the script's URL, each a length and its bytes.
    static void Configure(DWORD flags, const std::string& proxy, const std::string& bypass = "",
                          const std::string& scriptUrl = "") {
        std::string blob;
        const auto put = [&blob](DWORD value) {
            blob.append(reinterpret_cast<const char*>(&value), sizeof value);
        };
        put(0x46);
        put(1);
        put(flags);
        for (const std::string* text : {&proxy, &bypass, &scriptUrl}) {
            put(static_cast<DWORD>(text->size()));
            blob += *text;
        }
        blob.append(32, '\0');
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER,
                                  L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet "
                                  L"Settings\\Connections",
                                  0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(key, L"DefaultConnectionSettings", 0, REG_BINARY,
                                 reinterpret_cast<const BYTE*>(blob.data()),
                                 static_cast<DWORD>(blob.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

  private:
    std::wstring KeyPath;
    HKEY OwnUser = nullptr;
    std::vector<std::pair<std::string, std::string>> SavedVariables;
};

struct Case {
    const char* Url;
    const char* Expected;  // "" to go direct
};

TEST_F(SystemProxy, AFixedProxyServesAllButItsExceptions) {
    Configure(kFixedProxy, "proxy.corp:3128",
              "<local>;*.internal.example; 10.*;files.example:8080;https://secure.example");
    const Case cases[] = {
        {"http://update.toval.com/update/update.xml", "http://proxy.corp:3128"},
        {"https://cdn.toval.com/a.pak", "http://proxy.corp:3128"},
        {"http://intranet/a.pak", ""},                   // <local>: no dot in the name
        {"http://A.Internal.Example/a.pak", ""},         // letters in either case
        {"http://user:secret@b.internal.example/", ""},  // the host, not what precedes it
        {"http://internal.example/a.pak", "http://proxy.corp:3128"},  // "*." needs a subdomain
        {"http://10.1.2.3/a.pak", ""},
        {"http://110.1.2.3/a.pak", "http://proxy.corp:3128"},
        {"http://files.example:8080/a.pak", ""},
        {"http://files.example/a.pak", "http://proxy.corp:3128"},  // another port
        {"https://secure.example/a.pak", ""},
        {"http://secure.example/a.pak", "http://proxy.corp:3128"},  // another scheme
        {"http://127.0.0.1:8080/a.pak", ""},                        // loopback, always direct
        {"http://localhost/a.pak", ""},
        {"http://[::1]:8080/a.pak", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(SystemProxyFor(c.Url), std::string(c.Expected)) << c.Url;
}

TEST_F(SystemProxy, ProxiesPerSchemeAndTheirDefaults) {
    struct {
        const char* Proxy;
        Case Http, Https;
    } const cases[] = {
        {"http=web.corp:80;https=tls.corp:8443;ftp=ftp.corp:21",
         {"http://a.example/", "http://web.corp:80"},
         {"https://a.example/", "http://tls.corp:8443"}},
        // A scheme without a proxy of its own goes direct; a proxy without a port listens on 80.
        {"http=web.corp", {"http://a.example/", "http://web.corp:80"}, {"https://a.example/", ""}},
        {"socks=socks.corp:1080",
         {"http://a.example/", "socks4://socks.corp:1080"},
         {"https://a.example/", "socks4://socks.corp:1080"}},
        {"https=tls.corp:8443;socks=socks.corp:1080",
         {"http://a.example/", "socks4://socks.corp:1080"},
         {"https://a.example/", "http://tls.corp:8443"}},
        {"[fd00::1]:3128",
         {"http://a.example/", "http://[fd00::1]:3128"},
         {"https://a.example/", "http://[fd00::1]:3128"}},
    };
    for (const auto& c : cases) {
        Configure(kFixedProxy, c.Proxy);
        EXPECT_EQ(SystemProxyFor(c.Http.Url), std::string(c.Http.Expected)) << c.Proxy;
        EXPECT_EQ(SystemProxyFor(c.Https.Url), std::string(c.Https.Expected)) << c.Proxy;
    }
}

TEST_F(SystemProxy, LoopbackTakesTheProxyWhenTheExceptionsSaySo) {
    Configure(kFixedProxy, "proxy.corp:3128", "<-loopback>");
    EXPECT_EQ(SystemProxyFor("http://127.0.0.1:8080/a.pak"), "http://proxy.corp:3128");
}

TEST_F(SystemProxy, NoSettingLeavesTheChoiceToTheNetworkLibrary) {
    Configure(kDirect, "");
    EXPECT_EQ(SystemProxyFor("http://update.toval.com/update/update.xml"), std::nullopt);
    // The proxy text stays in the settings when the player turns the proxy off.
    Configure(kDirect, "proxy.corp:3128");
    EXPECT_EQ(SystemProxyFor("http://update.toval.com/update/update.xml"), std::nullopt);
}

TEST_F(SystemProxy, TheEnvironmentWinsForItsOwnScheme) {
    Configure(kFixedProxy, "proxy.corp:3128");
    struct {
        const char* Variable;
        const char* Url;
        bool Decides;
    } const cases[] = {
        {"http_proxy", "http://a.example/", true},
        {"HTTPS_PROXY", "https://a.example/", true},  // Windows ignores the case of names
        {"all_proxy", "https://a.example/", true},
        {"NO_PROXY", "http://a.example/", true},
        {"https_proxy", "http://a.example/", false},
        {"http_proxy", "https://a.example/", false},
    };
    for (const auto& c : cases) {
        _putenv_s(c.Variable, "http://env.example:8080");
        const std::optional<std::string> proxy = SystemProxyFor(c.Url);
        _putenv_s(c.Variable, "");
        if (c.Decides) {
            EXPECT_EQ(proxy, std::nullopt) << c.Variable << " " << c.Url;
        } else {
            EXPECT_EQ(proxy, "http://proxy.corp:3128") << c.Variable << " " << c.Url;
        }
    }
}

TEST_F(SystemProxy, AConfigurationScriptDecidesPerHost) {
    test::HttpServer server;
    server.Route(
        "/proxy.pac",
        test::Response{.Body = "function FindProxyForURL(url, host) {\n"
                               "  if (host == \"direct.example\") return \"DIRECT\";\n"
                               "  return \"PROXY pac.corp:8080; DIRECT\";\n"
                               "}\n",
                       .Headers = {{"Content-Type", "application/x-ns-proxy-autoconfig"}}});
    // The fixed proxy stays in the settings, but the script's answer comes first.
    Configure(kConfigScript | kFixedProxy, "proxy.corp:3128", "", server.Url("/proxy.pac"));
    EXPECT_EQ(SystemProxyFor("http://files.example/a.pak"), "http://pac.corp:8080");
    EXPECT_EQ(SystemProxyFor("https://files.example/a.pak"), "http://pac.corp:8080");
    EXPECT_EQ(SystemProxyFor("http://direct.example/a.pak"), "");
    EXPECT_EQ(SystemProxyFor("http://files.example/b.pak"), "http://pac.corp:8080");
}

TEST_F(SystemProxy, AScriptThatCannotBeHadFallsBackToTheFixedProxy) {
    test::HttpServer server;
    server.Route("/gone.pac", test::Response{404});
    Configure(kConfigScript | kFixedProxy, "proxy.corp:3128", "*.internal.example",
              server.Url("/gone.pac"));
    EXPECT_EQ(SystemProxyFor("http://files.example/a.pak"), "http://proxy.corp:3128");
    EXPECT_EQ(SystemProxyFor("http://a.internal.example/a.pak"), "");
    EXPECT_EQ(SystemProxyFor("http://other.example/a.pak"), "http://proxy.corp:3128");
    // Once failed, the script is not fetched again for another host. (Wine's WinHTTP keeps a
    // failed script for a minute on its own, so under Wine this holds either way.)
    EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
}  // namespace toval
