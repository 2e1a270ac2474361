#pragma once
// A log of every run, for the player to send when "the updater fails": what was asked of which
// server and what came back, what was installed and started, and how the run ended. Kept in the
// state directory's log/ folder, the last kLogsKept runs, each cut at kLogLimit bytes. Credentials
// never go in: not the catalogue's UserName or Password, not a URL's user information.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "engine/run_services.h"

namespace toval {

inline constexpr size_t kLogsKept = 10;
inline constexpr uint64_t kLogLimit = 1 << 20;

class RunLog {
  public:
    // A new log in `stateDir`/log, the oldest ones beyond the last kLogsKept removed; null when
    // no file can be made there (the run goes on without).
    static std::unique_ptr<RunLog> Open(const std::string& stateDir);
    ~RunLog();
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    // One line, after the seconds since the log began; control characters are shown, never
    // written, so a name cannot forge lines.
    void Line(std::string_view text);
    const std::string& Path() const { return FilePath; }

  private:
    RunLog(std::FILE* file, std::string path);

    std::FILE* File;
    std::string FilePath;
    std::chrono::steady_clock::time_point Began = std::chrono::steady_clock::now();
    uint64_t Written = 0;
    bool Cut = false;
};

// `url` without the user information of its authority ("http://user:secret@host/" gives
// "http://host/").
std::string WithoutCredentials(std::string_view url);

// Starts programs as `inner` does and notes each in the log, when there is one.
class LoggedPrograms : public IProgramStarter {
  public:
    explicit LoggedPrograms(IProgramStarter& inner) : Inner(inner) {}
    void SetLog(RunLog* log) { Log = log; }

    void Execute(const std::string& path, const std::string& parameters, StartMark* mark) override;
    void Register(const std::string& path, StartMark* mark) override;
    void StartLobby() override;

  private:
    IProgramStarter& Inner;
    RunLog* Log = nullptr;
};

}  // namespace toval
