#include "transport/setup_deadline.h"

namespace ksv::agent {

SetupDeadline::SetupDeadline(platform::SocketHandle socket, std::chrono::milliseconds limit)
    : watcher_(&SetupDeadline::Watch, this, socket, limit) {}

SetupDeadline::~SetupDeadline() { Disarm(); }

void SetupDeadline::Watch(platform::SocketHandle socket, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (disarmed_.wait_for(lock, limit, [this] { return done_; })) return;
    // Decided under the lock, so that a set-up that finishes at this very
    // moment either sees the expiry in Disarm or never has its socket cut.
    expired_ = true;
    platform::GetSockets().Shutdown(socket, platform::ShutdownDirection::Both);
}

bool SetupDeadline::Disarm() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    disarmed_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    return !expired_;
}

bool SetupDeadline::Expired() {
    std::lock_guard<std::mutex> lock(mutex_);
    return expired_;
}

std::string DeadlineText(std::chrono::milliseconds limit) {
    const auto count = limit.count();
    if (count % 1000 == 0) return std::to_string(count / 1000) + " s";
    return std::to_string(count) + " ms";
}

}  // namespace ksv::agent
