// Stop requests on Linux. The request itself is a lock-free atomic cause
// plus a signal number and a fixed buffer for the display name, written once
// by the first requester; a pipe made at start-up is written at the same
// time so that waits in poll() wake. Everything a signal handler touches is
// async-signal-safe.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/linux/stop_wake.h"
#include "platform/stop_request.h"

namespace ksv::platform {
namespace {

enum Cause : int { kNone = 0, kClaimed, kSignal, kDisplayLost };

std::atomic<int> cause{kNone};
std::atomic<int> signalNumber{0};
char displayName[256] = {};
int wakePipe[2] = {-1, -1};
std::once_flag pipeOnce;

void MakeWakePipe() {
    std::call_once(pipeOnce, [] {
        if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
    });
}

// The first requester claims the request, fills in its details and then
// publishes the cause; later ones change nothing.
bool Claim() noexcept {
    int expected = kNone;
    return cause.compare_exchange_strong(expected, kClaimed);
}

void Publish(int published) noexcept {
    cause.store(published);
    if (wakePipe[1] >= 0) {
        const char byte = 1;
        (void)!write(wakePipe[1], &byte, 1);
    }
}

void OnTerminationSignal(int signal) {
    const int savedErrno = errno;
    RequestStopForSignal(signal);
    errno = savedErrno;
}

const char* SignalName(int signal) {
    switch (signal) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

}  // namespace

void RequestStopForSignal(int signal) noexcept {
    if (!Claim()) return;
    signalNumber.store(signal);
    Publish(kSignal);
}

void RequestStopForLostDisplay(const char* name) noexcept {
    if (!Claim()) return;
    std::strncpy(displayName, name ? name : "", sizeof displayName - 1);
    Publish(kDisplayLost);
}

bool StopRequested() noexcept {
    const int now = cause.load();
    return now == kSignal || now == kDisplayLost;
}

std::string StopRequestText() {
    switch (cause.load()) {
        case kSignal:
            return std::string(SignalName(signalNumber.load())) + " received";
        case kDisplayLost:
            return std::string("lost the connection to the X display ") + displayName;
        default:
            return {};
    }
}

void WatchTerminationRequests() {
    MakeWakePipe();
    struct sigaction action {};
    action.sa_handler = &OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    // Other threads' calls go on; the waits that matter watch the pipe.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

void IgnoreBrokenPipes() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

int StopWakeDescriptor() {
    MakeWakePipe();
    return wakePipe[0];
}

void ResetStopRequestForTests() {
    cause.store(kNone);
    signalNumber.store(0);
    displayName[0] = '\0';
    if (wakePipe[0] >= 0) {
        char drain[64];
        while (read(wakePipe[0], drain, sizeof drain) > 0) {
        }
    }
}

}  // namespace ksv::platform
