// A clock for tests of threaded code that paces itself: it runs a fixed
// number of times faster than the machine's steady clock, and every sleep
// lasts that many times less real time. All threads see one consistent time,
// so loops that sleep and measure behave as they would, only sooner.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/clock.h"

namespace ksv::test_support {

class FastClock final : public platform::Clock {
public:
    explicit FastClock(int speedup);

    uint64_t TickCount64() override;
    std::chrono::steady_clock::time_point SteadyNow() override;
    void SleepFor(std::chrono::milliseconds duration) override;

private:
    const int speedup_;
    const std::chrono::steady_clock::time_point realStart_;
};

// Installs a FastClock for the life of the object.
class ScopedFastClock {
public:
    explicit ScopedFastClock(int speedup) : clock_(speedup) { platform::InstallClock(&clock_); }
    ~ScopedFastClock() { platform::InstallClock(nullptr); }
    ScopedFastClock(const ScopedFastClock&) = delete;
    ScopedFastClock& operator=(const ScopedFastClock&) = delete;

private:
    FastClock clock_;
};

}  // namespace ksv::test_support
