#include "common/log_rate_limiter.h"

#include <utility>

#include "common/logger.h"
#include "platform/clock.h"

namespace ksv::agent {
namespace {

constexpr uint64_t kWindowMs = 1000;

}  // namespace

LogRateLimiter::LogRateLimiter(std::string level, std::string kind) : level(std::move(level)), kind(std::move(kind)) {}

bool LogRateLimiter::Admit(int lines) {
    std::lock_guard<std::mutex> lock(mutex);
    const uint64_t now = platform::GetTickCount64();
    if (!windowOpen || now - windowStart >= kWindowMs) {
        WriteCountLocked();
        windowOpen = true;
        windowStart = now;
        admitted = 0;
    }
    if (admitted + lines <= kLinesPerSecond) {
        admitted += lines;
        return true;
    }
    held += static_cast<uint64_t>(lines);
    return false;
}

void LogRateLimiter::Flush(bool endNow) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!windowOpen || (!endNow && platform::GetTickCount64() - windowStart < kWindowMs)) return;
    WriteCountLocked();
    windowOpen = false;
}

void LogRateLimiter::WriteCountLocked() {
    if (held == 0) return;
    Logger::Instance().Write(level, kind + " ... " + std::to_string(held) + " more in the last second");
    held = 0;
}

}  // namespace ksv::agent
