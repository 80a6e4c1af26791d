#include "transport/setup_deadline.h"

#include <algorithm>

#include "platform/stop_request.h"

namespace ksv::agent {

SetupDeadline::SetupDeadline(platform::SocketHandle socket, std::chrono::milliseconds limit)
    : watcher_(&SetupDeadline::Watch, this, socket, limit) {}

SetupDeadline::~SetupDeadline() { Disarm(); }

void SetupDeadline::Watch(platform::SocketHandle socket, std::chrono::milliseconds limit) {
    // A stop request cannot notify a condition variable (it may come from a
    // signal handler), so the watch looks at it between short waits.
    const auto end = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (done_) return;
        if (platform::StopRequested()) {
            stopped_ = true;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) {
            expired_ = true;
            break;
        }
        disarmed_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(end - now, kSetupStopCheckInterval));
    }
    // Decided under the lock, so that a set-up that finishes at this very
    // moment either sees the cut in Disarm or never has its socket cut.
    platform::GetSockets().Shutdown(socket, platform::ShutdownDirection::Both);
}

bool SetupDeadline::Disarm() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    disarmed_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    return !expired_ && !stopped_;
}

bool SetupDeadline::Expired() {
    std::lock_guard<std::mutex> lock(mutex_);
    return expired_;
}

bool SetupDeadline::Stopped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}

std::string DeadlineText(std::chrono::milliseconds limit) {
    const auto count = limit.count();
    if (count % 1000 == 0) return std::to_string(count / 1000) + " s";
    return std::to_string(count) + " ms";
}

}  // namespace ksv::agent
