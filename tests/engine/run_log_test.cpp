// The run's log: the last ten runs kept, none past its size, no credentials in what it shows.

#include "engine/run_log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TempDir.h"

namespace toval {
namespace {

namespace fs = std::filesystem;

TEST(RunLog, KeepsTheLastTenRunsAndCutsALogAtItsLimit) {
    test::TempDir state;
    for (int i = 0; i < 12; ++i)
        state.Write("log/run-2026010" + std::to_string(i % 10) + "-00000" + std::to_string(i / 10) +
                        "-1.log",
                    "old");
    state.Write("log/notes.txt", "the player's own");
    const std::unique_ptr<RunLog> log = RunLog::Open(state.Path());
    ASSERT_TRUE(log);
    size_t logs = 0;
    for (const auto& e : fs::directory_iterator(state / "log"))
        logs += e.path().extension() == ".log";
    EXPECT_EQ(logs, kLogsKept);
    EXPECT_TRUE(fs::exists(state / "log/notes.txt"));

    const std::string line(1000, 'x');
    for (int i = 0; i < 2000; ++i) log->Line(line);
    EXPECT_LE(fs::file_size(log->Path()), kLogLimit);
    EXPECT_NE(test::ReadFile(log->Path()).find("size limit"), std::string::npos);
}

TEST(RunLog, UrlsLoseTheirUserInformation) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://player:secret@host/u.xml", "http://host/u.xml"},
        {"https://a@b@host:8080/x?y=@z", "https://host:8080/x?y=@z"},
        {"http://host/path@v2/u.xml", "http://host/path@v2/u.xml"},
        {"not a url", "not a url"},
    };
    for (const auto& [url, shown] : cases) EXPECT_EQ(WithoutCredentials(url), shown) << url;
}

}  // namespace
}  // namespace toval
