#include "tests/support/manual_clock.h"

namespace ksv::test_support {
namespace {

// Far from the clock's epoch, so that no reading is negative.
constexpr std::chrono::hours kStart{1000};

}  // namespace

uint64_t ManualClock::TickCount64() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(kStart + now_).count());
}

std::chrono::steady_clock::time_point ManualClock::SteadyNow() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::chrono::steady_clock::time_point(kStart + now_);
}

void ManualClock::SleepFor(std::chrono::milliseconds duration) {
    std::lock_guard<std::mutex> lock(mutex_);
    sleeps_.push_back(duration.count());
    now_ += duration;
}

void ManualClock::Spend(std::chrono::microseconds duration) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += duration;
}

int64_t ManualClock::NowMs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_).count();
}

std::vector<int64_t> ManualClock::SleepsMs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
}

}  // namespace ksv::test_support
