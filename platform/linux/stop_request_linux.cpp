// Termination requests on Linux: SIGTERM, SIGINT and SIGHUP request a stop
// from their handler, and a pipe made at start-up is written with the request
// so that waits in poll() wake. Everything the handler touches is
// async-signal-safe.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/linux/stop_wake.h"
#include "platform/stop_request.h"
#include "platform/stop_request_backend.h"

namespace ksv::platform {
namespace {

int wakePipe[2] = {-1, -1};
std::once_flag pipeOnce;

void MakeWakePipe() {
    std::call_once(pipeOnce, [] {
        if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
    });
}

void OnTerminationSignal(int signal) {
    const int savedErrno = errno;
    RequestStopForSignal(signal);
    errno = savedErrno;
}

}  // namespace

const char* TerminationRequestName(int signal) noexcept {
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

void WakeStopWaiters() noexcept {
    if (wakePipe[1] >= 0) {
        const char byte = 1;
        (void)!write(wakePipe[1], &byte, 1);
    }
}

void QuietStopWaiters() noexcept {
    if (wakePipe[0] >= 0) {
        char drain[64];
        while (read(wakePipe[0], drain, sizeof drain) > 0) {
        }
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

}  // namespace ksv::platform
