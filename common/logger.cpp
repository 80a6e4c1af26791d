#include "common/logger.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/c_runtime.h"
#include "platform/console_output.h"
#include "platform/text.h"

namespace ksv::agent {
namespace {

// "YYYY-MM-DD hh:mm:ss.mmm" in local time, read once from the wall clock.
std::string Timestamp() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const int64_t ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count() / 100;
    const std::time_t seconds = static_cast<std::time_t>(ticks / 10000000);
    const int milliseconds = static_cast<int>((ticks / 10000) % 1000);
    std::tm local{};
    platform::LocalTime(seconds, local);
    char text[96];  // room for any int fields, though real dates need 23
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, milliseconds);
    return text;
}

FILE* OpenForAppend(const std::wstring& path) { return platform::OpenFile(platform::PathFromWide(path), "ab"); }

// A file of this name, or none yet, is rotated; a link to a file, which a
// rename would move instead of the file, and anything else are not.
bool RotatableAt(const std::filesystem::path& name) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(name, error);
    return status.type() == std::filesystem::file_type::regular ||
           status.type() == std::filesystem::file_type::not_found;
}

}  // namespace

std::string ComposeLogLine(std::string_view level, std::string_view text) {
    std::string line = Timestamp();
    line.reserve(line.size() + level.size() + text.size() + 3);
    line.push_back(' ');
    line.append(level);
    line.push_back(' ');
    line.append(text);
    return line;
}

std::string FormatText(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = FormatString(format, arguments);
    va_end(arguments);
    return text;
}

std::string FormatString(const char* format, va_list arguments) {
    va_list measure;
    va_copy(measure, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0) return {};
    std::string text(static_cast<size_t>(length) + 1, '\0');
    va_list again;
    va_copy(again, arguments);
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.resize(static_cast<size_t>(length));
    return text;
}

Logger& Logger::Instance() {
    static Logger instance;
    return instance;
}

Logger::~Logger() {
    if (file) std::fclose(file);
}

void Logger::OpenFile(const std::wstring& newPath) {
    std::lock_guard<std::mutex> lock(mutex);
    const std::filesystem::path fsPath = platform::PathFromWide(newPath);
    std::error_code ignored;
    if (fsPath.has_parent_path()) std::filesystem::create_directories(fsPath.parent_path(), ignored);
    if (file) {
        std::fclose(file);
        file = nullptr;
    }
    device.reset();
    path = newPath;
    maxBytes = kFileLimitBytes;
    curBytes = 0;
    // Follows links: a terminal or /dev/null, also through a link, is
    // written as it is, never measured, moved or replaced.
    std::error_code statusError;
    const std::filesystem::file_status status = std::filesystem::status(fsPath, statusError);
    if (!statusError && status.type() != std::filesystem::file_type::regular) {
        maxBytes = 0;
        deviceLines = LineOutlet("the log target " + platform::Utf16ToUtf8(path));
        device = platform::OpenDeviceOutput(fsPath);
        return;
    }
    const auto existing = std::filesystem::file_size(fsPath, ignored);
    if (!ignored) curBytes = existing;
    file = OpenForAppend(path);
}

void Logger::SetFileLimitForTests(uint64_t limitBytes) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!device) maxBytes = limitBytes;
}

void Logger::Write(std::string_view level, std::string_view text) {
    std::string line = ComposeLogLine(level, text);
    const uint64_t n = line.size();
    line.push_back('\n');

    std::lock_guard<std::mutex> lock(mutex);
    // Reports printed through the C runtime stay in order with the log.
    // Nothing is pending there during a session, so this never waits then.
    std::fflush(stdout);
    console.Offer(platform::GetConsoleOutput(), line, file != nullptr);
    if (device) deviceLines.Offer(*device, line, false);
    if (file) WriteFileLocked(line, n);
}

void Logger::Print(std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex);
    std::fflush(stdout);
    console.Offer(platform::GetConsoleOutput(), std::string(text), false);
}

void Logger::WriteFileLocked(const std::string& line, uint64_t n) {
    // n + 2 against a count that grows by n + 1 keeps every rotated file
    // below the limit unless one line alone is that long.
    if (maxBytes != 0 && curBytes + n + 2 > maxBytes) {
        RotateLocked();
        if (!file) return;
    }
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), file) != line.size() || std::fflush(file) != 0) {
        DropFileLocked(std::error_code(errno, std::generic_category()).message());
        return;
    }
    curBytes += n + 1;
}

void Logger::RotateLocked() {
    const std::filesystem::path current = platform::PathFromWide(path);
    std::filesystem::path older = current;
    older += ".1";
    std::fclose(file);
    file = nullptr;
    // Only a regular file is ever moved, removed or replaced.
    if (!RotatableAt(current)) return EmptyInsteadLocked("it is a link, which would be moved instead of the file");
    if (!RotatableAt(older)) return EmptyInsteadLocked("that name is taken by something other than a regular file");
    std::error_code ignored;
    std::filesystem::remove(older, ignored);
    std::error_code moveFailure;
    std::filesystem::rename(current, older, moveFailure);
    curBytes = 0;
    // A file that someone removed meanwhile needs no move: it starts anew.
    if (moveFailure && std::filesystem::exists(current, ignored)) {
        EmptyInsteadLocked(moveFailure.message());
        return;
    }
    file = OpenForAppend(path);
    if (!file) {
        ReportFileTroubleLocked(FormatText("[agent] the log file %s cannot be reopened after its rotation; the log "
                                           "goes on on standard output only",
                                           platform::Utf16ToUtf8(path).c_str()));
    }
}

void Logger::EmptyInsteadLocked(const std::string& reason) {
    // Emptying loses the oldest lines, as a rotation would a little later;
    // keeping the full file would lose every line from now on.
    curBytes = 0;
    const std::string shown = platform::Utf16ToUtf8(path);
    file = platform::OpenFile(platform::PathFromWide(path), "wb");
    if (!file) {
        ReportFileTroubleLocked(FormatText("[agent] the log file %s cannot be moved to %s.1 (%s) nor emptied; the log "
                                           "goes on on standard output only",
                                           shown.c_str(), shown.c_str(), reason.c_str()));
        return;
    }
    const std::string text = FormatText(
        "[agent] the log file %s cannot be moved to %s.1 (%s); it is emptied instead each time it is full",
        shown.c_str(), shown.c_str(), reason.c_str());
    ReportFileTroubleLocked(text);
    // The emptied file says why it starts here.
    const std::string line = ComposeLogLine("WRN", text) + "\n";
    std::fwrite(line.data(), 1, line.size(), file);
    std::fflush(file);
    curBytes = line.size();
}

void Logger::DropFileLocked(const std::string& reason) {
    std::fclose(file);
    file = nullptr;
    // Told whatever was told before: this ends the file's log, once.
    const std::string text = FormatText(
        "[agent] the log file %s cannot be written (%s); the log goes on on standard output only",
        platform::Utf16ToUtf8(path).c_str(), reason.c_str());
    console.Offer(platform::GetConsoleOutput(), ComposeLogLine("WRN", text) + "\n", false);
}

void Logger::ReportFileTroubleLocked(const std::string& text) {
    if (fileTroubleReported) return;
    fileTroubleReported = true;
    console.Offer(platform::GetConsoleOutput(), ComposeLogLine("WRN", text) + "\n", false);
}

void Logger::Info(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = FormatString(format, arguments);
    va_end(arguments);
    Write("INF", text);
}

void Logger::Warn(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = FormatString(format, arguments);
    va_end(arguments);
    Write("WRN", text);
}

}  // namespace ksv::agent
