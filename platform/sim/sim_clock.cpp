#include "platform/sim/sim_clock.h"

namespace ksv::platform::sim {

SimClock::SimClock(uint64_t startTickMs) : nowUs_(static_cast<int64_t>(startTickMs) * 1000) {}

uint64_t SimClock::TickCount64() { return static_cast<uint64_t>(nowUs_.load() / 1000); }

std::chrono::steady_clock::time_point SimClock::SteadyNow() {
    return std::chrono::steady_clock::time_point(std::chrono::microseconds(nowUs_.load()));
}

void SimClock::SleepFor(std::chrono::milliseconds duration) {
    {
        std::lock_guard<std::mutex> lock(sleepsMutex_);
        sleeps_.push_back(duration);
    }
    Advance(duration);
}

void SimClock::Advance(std::chrono::microseconds duration) {
    if (duration.count() > 0) nowUs_.fetch_add(duration.count());
}

std::vector<std::chrono::milliseconds> SimClock::Sleeps() const {
    std::lock_guard<std::mutex> lock(sleepsMutex_);
    return sleeps_;
}

ScopedSimClock::ScopedSimClock(uint64_t startTickMs) : clock_(startTickMs) { InstallClock(&clock_); }

ScopedSimClock::~ScopedSimClock() { InstallClock(nullptr); }

}  // namespace ksv::platform::sim
