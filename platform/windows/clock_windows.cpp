// The machine's clock on Windows: GetTickCount64 for the millisecond tick,
// the runtime's steady clock and sleep.
#include <windows.h>

#include <atomic>
#include <thread>

#include "platform/clock.h"

namespace ksv::platform {
namespace {

class WindowsClock final : public Clock {
public:
    uint64_t TickCount64() override { return ::GetTickCount64(); }
    std::chrono::steady_clock::time_point SteadyNow() override { return std::chrono::steady_clock::now(); }
    void SleepFor(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

WindowsClock& MachineClock() {
    static WindowsClock clock;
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
