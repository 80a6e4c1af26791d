// The stop request itself, the same for every backend: a lock-free atomic
// cause plus the request's number and a fixed buffer for the display name,
// written once by the first requester. Everything a signal handler touches
// is async-signal-safe.
#include "platform/stop_request.h"

#include <atomic>
#include <cstring>

#include "platform/stop_request_backend.h"

namespace ksv::platform {
namespace {

enum Cause : int { kNone = 0, kClaimed, kSignal, kDisplayLost };

std::atomic<int> cause{kNone};
std::atomic<int> requestNumber{0};
char displayName[256] = {};

// The first requester claims the request, fills in its details and then
// publishes the cause; later ones change nothing.
bool Claim() noexcept {
    int expected = kNone;
    return cause.compare_exchange_strong(expected, kClaimed);
}

void Publish(int published) noexcept {
    cause.store(published);
    WakeStopWaiters();
}

}  // namespace

void RequestStopForSignal(int signal) noexcept {
    if (!Claim()) return;
    requestNumber.store(signal);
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
            return std::string(TerminationRequestName(requestNumber.load())) + " received";
        case kDisplayLost:
            return std::string("lost the connection to the X display ") + displayName;
        default:
            return {};
    }
}

void ResetStopRequestForTests() {
    cause.store(kNone);
    requestNumber.store(0);
    displayName[0] = '\0';
    QuietStopWaiters();
}

}  // namespace ksv::platform
