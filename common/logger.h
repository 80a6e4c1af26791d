// The process-wide log: timestamped "INF"/"WRN" lines on standard output and,
// once a file is opened, in a log file that is rotated to "<path>.1" before it
// would reach 8 MiB. The file gets every line; standard output is never
// waited for: while nobody reads it, lines are left out of it and counted.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "common/printf_format.h"

namespace ksv::agent {

// printf-style formatting as vsnprintf does it; a format that fails gives "".
std::string FormatString(const char* format, va_list arguments);

class Logger {
public:
    static constexpr uint64_t kFileLimitBytes = 8388608;

    // The one log of the process, usable from any thread at any time.
    static Logger& Instance();

    Logger() = default;
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Also writes the log to the file at path (UTF-16), creating missing
    // parent folders; a file that cannot be opened is dropped silently.
    void OpenFile(const std::wstring& path);

    // One line with that level; the text is written unchanged.
    void Write(std::string_view level, std::string_view text);
    void Info(const char* format, ...) KSV_PRINTF_FORMAT(2, 3);
    void Warn(const char* format, ...) KSV_PRINTF_FORMAT(2, 3);

    // Tests shrink the rotation limit so that rotation can be seen quickly.
    void SetFileLimitForTests(uint64_t limitBytes);

private:
    void WriteConsoleLocked(const std::string& line);
    // Hands a whole line to standard output; false when it took none of it.
    // A line it took in part is finished before any later line.
    bool OfferConsoleLocked(const std::string& line);
    void RotateLocked();
    // Where the file cannot be moved aside, it is emptied instead, so that it
    // never grows past the limit; reason says why the move failed.
    void EmptyInsteadLocked(const std::string& reason);
    void ReportFileTroubleLocked(const std::string& text);

    std::mutex mutex;
    FILE* file = nullptr;
    std::wstring path;
    uint64_t maxBytes = 0;
    uint64_t curBytes = 0;
    // The unwritten rest of a line that standard output took in part, and
    // the lines it was not given since it last took one.
    std::string consoleRest;
    uint64_t consoleDropped = 0;
    bool fileTroubleReported = false;
};

}  // namespace ksv::agent
