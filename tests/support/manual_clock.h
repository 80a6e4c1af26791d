// A clock that stands still until the test moves it, or until a thread
// sleeps on it (the sleep moves it by exactly its length and returns at
// once). Every sleep is recorded, so a test can check how a loop sleeps.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace ksv::test_support {

class ManualClock final : public platform::Clock {
public:
    uint64_t TickCount64() override;
    std::chrono::steady_clock::time_point SteadyNow() override;
    void SleepFor(std::chrono::milliseconds duration) override;

    // Moves time on without a sleep (work that took this long).
    void Spend(std::chrono::microseconds duration);
    // The loop milliseconds of a LoopClock made at the clock's start.
    int64_t NowMs() const;
    std::vector<int64_t> SleepsMs() const;

private:
    mutable std::mutex mutex_;
    std::chrono::microseconds now_{0};
    std::vector<int64_t> sleeps_;
};

// Installs the clock for the life of the object.
class ScopedManualClock {
public:
    ScopedManualClock() { platform::InstallClock(&clock_); }
    ~ScopedManualClock() { platform::InstallClock(nullptr); }
    ScopedManualClock(const ScopedManualClock&) = delete;
    ScopedManualClock& operator=(const ScopedManualClock&) = delete;
    ManualClock& operator*() { return clock_; }
    ManualClock* operator->() { return &clock_; }

private:
    ManualClock clock_;
};

}  // namespace ksv::test_support
