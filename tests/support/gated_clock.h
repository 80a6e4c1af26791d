// A simulated clock whose sleeps of one length wait for the test: each
// sleep of that length blocks until the test lets it end, so a test can run
// a polling thread one pass at a time. Other sleeps advance time and return
// at once. Every sleep advances the clock by its length.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace ksv::test_support {

class GatedClock final : public platform::Clock {
public:
    explicit GatedClock(std::chrono::milliseconds gated);
    ~GatedClock() override;

    uint64_t TickCount64() override;
    std::chrono::steady_clock::time_point SteadyNow() override;
    void SleepFor(std::chrono::milliseconds duration) override;

    // Waits until a thread sleeps at the gate, lets that sleep end and waits
    // until the thread is back at the gate: one whole pass of its loop.
    // False when no thread arrived within a few seconds of real time.
    bool RunPass();
    // Waits until a thread is sleeping at the gate.
    bool WaitAtGate();
    // From now on gated sleeps return at once too (before stopping a thread).
    void OpenGate();

    std::vector<std::chrono::milliseconds> Sleeps() const;

private:
    const std::chrono::milliseconds gated_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int64_t nowMs_ = 1000000;
    int waiting_ = 0;
    uint64_t released_ = 0;
    uint64_t arrivals_ = 0;
    bool open_ = false;
    std::vector<std::chrono::milliseconds> sleeps_;
};

// Installs the clock for the life of the object.
class ScopedGatedClock {
public:
    explicit ScopedGatedClock(std::chrono::milliseconds gated) : clock_(gated) { platform::InstallClock(&clock_); }
    ~ScopedGatedClock() { platform::InstallClock(nullptr); }
    ScopedGatedClock(const ScopedGatedClock&) = delete;
    ScopedGatedClock& operator=(const ScopedGatedClock&) = delete;
    GatedClock& operator*() { return clock_; }
    GatedClock* operator->() { return &clock_; }

private:
    GatedClock clock_;
};

}  // namespace ksv::test_support
