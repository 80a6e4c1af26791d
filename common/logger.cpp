#include "common/logger.h"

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

// The timestamp, one space, the level, one space and the text.
std::string ComposeLine(std::string_view level, std::string_view text) {
    std::string line = Timestamp();
    line.reserve(line.size() + level.size() + text.size() + 3);
    line.push_back(' ');
    line.append(level);
    line.push_back(' ');
    line.append(text);
    return line;
}

std::string Printf(const char* format, ...) KSV_PRINTF_FORMAT(1, 2);
std::string Printf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = FormatString(format, arguments);
    va_end(arguments);
    return text;
}

}  // namespace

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
    path = newPath;
    maxBytes = kFileLimitBytes;
    curBytes = 0;
    const auto existing = std::filesystem::file_size(fsPath, ignored);
    if (!ignored) curBytes = existing;
    file = OpenForAppend(path);
}

void Logger::SetFileLimitForTests(uint64_t limitBytes) {
    std::lock_guard<std::mutex> lock(mutex);
    maxBytes = limitBytes;
}

void Logger::Write(std::string_view level, std::string_view text) {
    std::string line = ComposeLine(level, text);
    const uint64_t n = line.size();
    line.push_back('\n');

    std::lock_guard<std::mutex> lock(mutex);
    WriteConsoleLocked(line);
    if (!file) return;
    // n + 2 against a count that grows by n + 1 keeps every rotated file
    // below the limit unless one line alone is that long.
    if (maxBytes != 0 && curBytes + n + 2 > maxBytes) {
        RotateLocked();
        if (!file) return;
    }
    std::fwrite(line.data(), 1, line.size(), file);
    std::fflush(file);
    curBytes += n + 1;
}

void Logger::WriteConsoleLocked(const std::string& line) {
    // Reports printed through the C runtime stay in order with the log.
    // Nothing is pending there during a session, so this never waits then.
    std::fflush(stdout);
    if (!consoleRest.empty()) {
        consoleRest.erase(0, platform::WriteStandardOutputNow(consoleRest));
        if (!consoleRest.empty()) {
            ++consoleDropped;
            return;
        }
    }
    if (consoleDropped != 0) {
        const std::string notice =
            ComposeLine("WRN", Printf("[agent] standard output was not read for a while: %llu lines were left out of it%s",
                                      static_cast<unsigned long long>(consoleDropped),
                                      file ? "; the log file has them" : "")) +
            "\n";
        if (!OfferConsoleLocked(notice) || !consoleRest.empty()) {
            ++consoleDropped;
            return;
        }
        consoleDropped = 0;
    }
    if (!OfferConsoleLocked(line)) ++consoleDropped;
}

bool Logger::OfferConsoleLocked(const std::string& line) {
    const size_t taken = platform::WriteStandardOutputNow(line);
    if (taken == 0) return false;
    if (taken < line.size()) consoleRest.assign(line, taken);
    return true;
}

void Logger::RotateLocked() {
    std::fclose(file);
    file = nullptr;
    const std::filesystem::path current = platform::PathFromWide(path);
    std::filesystem::path older = current;
    older += ".1";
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
        ReportFileTroubleLocked(Printf("[agent] the log file %s cannot be reopened after its rotation; the log goes on "
                                       "on standard output only",
                                       platform::Utf16ToUtf8(path).c_str()));
    }
}

void Logger::EmptyInsteadLocked(const std::string& reason) {
    // Emptying loses the oldest lines, as a rotation would a little later;
    // keeping the full file would lose every line from now on.
    const std::string shown = platform::Utf16ToUtf8(path);
    file = platform::OpenFile(platform::PathFromWide(path), "wb");
    if (!file) {
        ReportFileTroubleLocked(Printf("[agent] the log file %s cannot be moved to %s.1 (%s) nor emptied; the log goes "
                                       "on on standard output only",
                                       shown.c_str(), shown.c_str(), reason.c_str()));
        return;
    }
    const std::string text = Printf(
        "[agent] the log file %s cannot be moved to %s.1 (%s); it is emptied instead each time it is full",
        shown.c_str(), shown.c_str(), reason.c_str());
    ReportFileTroubleLocked(text);
    // The emptied file says why it starts here.
    const std::string line = ComposeLine("WRN", text) + "\n";
    std::fwrite(line.data(), 1, line.size(), file);
    std::fflush(file);
    curBytes = line.size();
}

void Logger::ReportFileTroubleLocked(const std::string& text) {
    if (fileTroubleReported) return;
    fileTroubleReported = true;
    WriteConsoleLocked(ComposeLine("WRN", text) + "\n");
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
