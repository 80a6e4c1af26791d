#include "tests/support/gated_clock.h"

namespace ksv::test_support {
namespace {

constexpr std::chrono::seconds kRealTimeLimit{10};

}  // namespace

GatedClock::GatedClock(std::chrono::milliseconds gated) : gated_(gated) {}

GatedClock::~GatedClock() { OpenGate(); }

uint64_t GatedClock::TickCount64() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<uint64_t>(nowMs_);
}

std::chrono::steady_clock::time_point GatedClock::SteadyNow() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(nowMs_));
}

void GatedClock::SleepFor(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(mutex_);
    sleeps_.push_back(duration);
    if (duration == gated_ && !open_) {
        const uint64_t ticket = arrivals_++;
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_ || released_ > ticket; });
        --waiting_;
    }
    if (duration.count() > 0) nowMs_ += duration.count();
    changed_.notify_all();
}

bool GatedClock::WaitAtGate() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kRealTimeLimit, [&] { return waiting_ > 0; });
}

bool GatedClock::RunPass() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, kRealTimeLimit, [&] { return waiting_ > 0; })) return false;
    const uint64_t next = arrivals_;
    ++released_;
    changed_.notify_all();
    // Back at the gate: the next sleep has arrived.
    return changed_.wait_for(lock, kRealTimeLimit, [&] { return arrivals_ > next; });
}

void GatedClock::OpenGate() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
}

std::vector<std::chrono::milliseconds> GatedClock::Sleeps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
}

}  // namespace ksv::test_support
