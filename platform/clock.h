// The machine's clocks: the monotonic millisecond tick, the steady clock and
// sleeping. The agent reads them only through here, so that tests can run it
// on simulated time.
#pragma once

#include <chrono>
#include <cstdint>

namespace ksv::platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary start; never goes backwards.
    virtual uint64_t TickCount64() = 0;
    virtual std::chrono::steady_clock::time_point SteadyNow() = 0;
    virtual void SleepFor(std::chrono::milliseconds duration) = 0;
};

// The clock in force: the machine's own unless a test installed another.
Clock& GetClock();
// Installs a clock for the whole process; null puts the machine's clock back.
// The installed clock must outlive every use.
void InstallClock(Clock* clock);

// The system's monotonic millisecond tick, through the clock in force.
inline uint64_t GetTickCount64() { return GetClock().TickCount64(); }
inline std::chrono::steady_clock::time_point SteadyNow() { return GetClock().SteadyNow(); }
inline void SleepFor(std::chrono::milliseconds duration) { GetClock().SleepFor(duration); }

}  // namespace ksv::platform
