#include "app/end_deadline.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "common/logger.h"
#include "platform/display_server.h"
#include "platform/stop_request.h"

namespace ksv::agent {
namespace {

// How often the watchdog looks for a termination request: a signal handler
// can only set a flag, it cannot wake a condition variable.
constexpr std::chrono::milliseconds kRequestCheck{50};

}  // namespace

EndDeadline::EndDeadline() : watchdog(&EndDeadline::Watch, this) {}

EndDeadline::~EndDeadline() {
    Finished();
    if (watchdog.joinable()) watchdog.join();
}

void EndDeadline::Finished() {
    bool tooLate = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        tooLate = expired;
        finished = true;
    }
    changed.notify_all();
    // The process ends on the watchdog's thread.
    if (tooLate) watchdog.join();
}

void EndDeadline::Begin() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        begun = true;
    }
    changed.notify_all();
}

void EndDeadline::Waiting(const char* what) {
    std::lock_guard<std::mutex> lock(mutex);
    waitingFor = what;
}

void EndDeadline::SessionStarted() {
    std::lock_guard<std::mutex> lock(mutex);
    sessionStarted = true;
}

void EndDeadline::WatchViewer(std::function<bool()> gone, std::function<void()> close) {
    std::lock_guard<std::mutex> lock(mutex);
    viewerGone = std::move(gone);
    closeViewer = std::move(close);
}

void EndDeadline::ReleasingInput() {
    std::lock_guard<std::mutex> lock(mutex);
    releasingInput = true;
    waitingFor = "the input injector";
}

void EndDeadline::InputReleased() {
    std::lock_guard<std::mutex> lock(mutex);
    inputReleased = true;
}

void EndDeadline::RequestLogged() {
    std::lock_guard<std::mutex> lock(mutex);
    requestLogged = true;
}

void EndDeadline::Watch() {
    std::unique_lock<std::mutex> lock(mutex);
    // The viewer's leaving is watched here too: the run's own thread may be
    // held inside a call to the display server while the session is made,
    // and then sees nothing.
    while (!finished && !begun && !platform::StopRequested() && !(viewerGone && viewerGone())) {
        changed.wait_for(lock, kRequestCheck);
    }
    if (finished) return;
    // The viewer learns at once that the session is over.
    if (closeViewer) closeViewer();
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    if (changed.wait_until(lock, deadline, [this] { return finished; })) return;
    expired = true;
    const char* what = waitingFor;
    const bool session = sessionStarted;
    const bool keysHeld = releasingInput && !inputReleased;
    const bool logged = requestLogged;
    lock.unlock();
    Expire(what, session, keysHeld, logged);
}

void EndDeadline::Expire(const char* what, bool session, bool keysHeld, bool logged) {
    Logger& log = Logger::Instance();
    if (platform::StopRequested() && !logged) {
        log.Warn("[agent] %s; ending the %s", platform::StopRequestText().c_str(), session ? "session" : "run");
    }
    const double seconds = static_cast<double>(kLimit.count()) / 1000.0;
    if (what) {
        log.Warn("[agent] %s is still inside a call to %s %.1f s after the end began: no answer came%s; "
                 "exiting without waiting for it",
                 what, platform::DisplayServerName(), seconds,
                 keysHeld ? ", so the keys and buttons that the viewer still held could not be released" : "");
    } else {
        log.Warn("[agent] the run has not ended %.1f s after the end began; exiting without waiting for it", seconds);
    }
    // Nothing is waited for any more: the session is over.
    if (session) log.Info("[agent] session ended");
    // The log file is flushed line by line; destructors and exit handlers
    // would close X connections, which waits for the server again.
    std::_Exit(session ? 0 : 1);
}

}  // namespace ksv::agent
