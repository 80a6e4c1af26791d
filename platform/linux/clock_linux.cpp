// The machine's clock on Linux: CLOCK_MONOTONIC for the tick, the runtime's
// steady clock and sleep.
#include <thread>
#include <time.h>

#include "platform/clock.h"
#include "platform/machine_services.h"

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

}  // namespace

template <>
Clock& MachineService<Clock>() {
    static LinuxClock clock;
    return clock;
}

}  // namespace ksv::platform
