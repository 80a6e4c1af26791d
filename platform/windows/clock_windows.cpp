// The machine's clock on Windows: GetTickCount64 for the millisecond tick,
// the runtime's steady clock and sleep.
#include <windows.h>

#include <thread>

#include "platform/clock.h"
#include "platform/machine_services.h"

namespace ksv::platform {
namespace {

class WindowsClock final : public Clock {
public:
    uint64_t TickCount64() override { return ::GetTickCount64(); }
    std::chrono::steady_clock::time_point SteadyNow() override { return std::chrono::steady_clock::now(); }
    void SleepFor(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

template <>
Clock& MachineService<Clock>() {
    static WindowsClock clock;
    return clock;
}

}  // namespace ksv::platform
