// Keeps one kind of log line that a peer can cause with every message it
// sends (a malformed frame, a refused command) to a few a second, so that a
// peer cannot fill the log. The lines beyond that in a second are counted
// into one later line: "<kind> ... N more in the last second".
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace ksv::agent {

class LogRateLimiter {
public:
    static constexpr int kLinesPerSecond = 10;

    // kind: the text that names the lines in the count line, such as
    // "[session] bad control message"; level: that line's level.
    LogRateLimiter(std::string level, std::string kind);
    LogRateLimiter(const LogRateLimiter&) = delete;
    LogRateLimiter& operator=(const LogRateLimiter&) = delete;

    // True when the caller's lines (one, or a group of lines that one event
    // writes together) may be written now; false when they are only counted.
    // A second admits at most kLinesPerSecond lines. The count of a second
    // that has passed is written first.
    bool Admit(int lines = 1);
    // Writes the count of a second that has passed; with endNow, also that
    // of the second still running (the source of the lines goes away).
    void Flush(bool endNow = false);

private:
    void WriteCountLocked();

    std::mutex mutex;
    const std::string level;
    const std::string kind;
    bool windowOpen = false;
    uint64_t windowStart = 0;
    int admitted = 0;
    uint64_t held = 0;
};

}  // namespace ksv::agent
