// The process-wide log: timestamped "INF"/"WRN" lines on standard output and,
// once a file is opened, in a log file that is rotated to "<path>.1" before it
// would reach 8 MiB. The file gets every line; standard output is never
// waited for: while nobody reads it, lines are left out of it and counted.
// A log target that is not a regular file (a terminal, /dev/null) is written
// as it is, in the same way as standard output, and never rotated.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/line_outlet.h"
#include "common/printf_format.h"
#include "platform/console_output.h"

namespace ksv::agent {

// printf-style formatting as vsnprintf does it; a format that fails gives "".
std::string FormatString(const char* format, va_list arguments);
std::string FormatText(const char* format, ...) KSV_PRINTF_FORMAT(1, 2);

// One log line without its newline: the local time, the level and the text.
std::string ComposeLogLine(std::string_view level, std::string_view text);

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
    // Text for standard output alone (whole lines, not timestamped), never
    // for the log file: it goes the same way as the log's lines, so it
    // keeps its place among them and is left out and counted like them.
    void Print(std::string_view text);

    // Tests shrink the rotation limit so that rotation can be seen quickly.
    void SetFileLimitForTests(uint64_t limitBytes);

private:
    void WriteFileLocked(const std::string& line, uint64_t n);
    void RotateLocked();
    // Where the file cannot be moved aside, it is emptied instead, so that it
    // never grows past the limit; reason says why the move failed.
    void EmptyInsteadLocked(const std::string& reason);
    // The file took the line in part or not at all: it is dropped, and the
    // log goes on on standard output.
    void DropFileLocked(const std::string& reason);
    void ReportFileTroubleLocked(const std::string& text);

    std::mutex mutex;
    FILE* file = nullptr;
    // A log target that is not a regular file, written without waiting.
    std::unique_ptr<platform::ConsoleOutput> device;
    std::wstring path;
    uint64_t maxBytes = 0;
    uint64_t curBytes = 0;
    LineOutlet console{"standard output"};
    LineOutlet deviceLines{"the log target"};
    bool fileTroubleReported = false;
};

}  // namespace ksv::agent
