#include "tests/support/fast_clock.h"

#include <thread>

namespace ksv::test_support {
namespace {

// Far from 0, so that "time since the start" style arithmetic never meets it.
constexpr std::chrono::hours kOffset{100};

}  // namespace

FastClock::FastClock(int speedup) : speedup_(speedup < 1 ? 1 : speedup), realStart_(std::chrono::steady_clock::now()) {}

std::chrono::steady_clock::time_point FastClock::SteadyNow() {
    const auto real = std::chrono::steady_clock::now() - realStart_;
    return std::chrono::steady_clock::time_point(kOffset + real * speedup_);
}

uint64_t FastClock::TickCount64() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyNow().time_since_epoch()).count());
}

void FastClock::SleepFor(std::chrono::milliseconds duration) {
    if (duration.count() <= 0) return;
    std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(duration) / speedup_);
}

}  // namespace ksv::test_support
