// The machine's clock on Linux: CLOCK_MONOTONIC for the tick, the runtime's
// steady clock and sleep.
#include <atomic>
#include <thread>
#include <time.h>

#include "platform/clock.h"

namespace ksv::platform {
namespace {

class LinuxClock final : public Clock {
public:
    uint64_t TickCount64() override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    }
    std::chrono::steady_clock::time_point SteadyNow() override { return std::chrono::steady_clock::now(); }
    void SleepFor(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

LinuxClock& MachineClock() {
    static LinuxClock clock;
    return clock;
}

std::atomic<Clock*> installedClock{nullptr};

}  // namespace

Clock& GetClock() {
    Clock* clock = installedClock.load(std::memory_order_acquire);
    return clock ? *clock : MachineClock();
}

void InstallClock(Clock* clock) { installedClock.store(clock, std::memory_order_release); }

}  // namespace ksv::platform
