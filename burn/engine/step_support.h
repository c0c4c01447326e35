// Small pieces every burn step uses: its log (opened for the step, closed with the step) and posting.
#pragma once

#include <windows.h>

#include <utility>

#include "burn_events.h"
#include "log_file.h"

namespace burn_step {

// The step's view of the channel log: every line with the time prefix; closed when the step ends.
class StepLog {
public:
    explicit StepLog(const wchar_t* path) { m_log.Open(path); }
    ~StepLog() { m_log.Close(); }
    StepLog(const StepLog&) = delete;
    StepLog& operator=(const StepLog&) = delete;

    template <typename... Args>
    void operator()(const char* format, Args... args) {
        m_log.Print(CLogFile::kTime, format, args...);
    }
    // A line without prefix.
    template <typename... Args>
    void Plain(const char* format, Args... args) {
        m_log.Print(0, format, args...);
    }

private:
    CLogFile m_log;
};

// One line into the channel log, for a step that has no log of its own open.
template <typename... Args>
void LogLine(const wchar_t* path, const char* format, Args... args) {
    StepLog log(path);
    log(format, args...);
}

inline void Post(HWND window, unsigned channel, unsigned code) { PostBurnEvent(window, channel, code); }

// A failure: the arrow line, the failure code, 0.
template <typename... Args>
int Fail(StepLog& log, HWND window, unsigned channel, unsigned code, const char* line, Args... args) {
    log(line, args...);
    Post(window, channel, code);
    return 0;
}

}  // namespace burn_step
