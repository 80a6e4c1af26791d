#include "platform/linux/x11_connection.h"

#include <map>
#include <mutex>
#include <set>

#include "platform/linux/x11_lost_connection.h"
#include "platform/stop_request.h"

namespace ksv::platform::x11 {
namespace {

std::once_flag setupOnce;
std::mutex errorsMutex;
// Connections opened here, and the first error caught on those with a trap.
std::set<::Display*> ownConnections;
std::map<::Display*, int> trappedErrors;
// Connections whose server went away.
std::set<::Display*> lostConnections;
XErrorHandler previousHandler = nullptr;

int HandleError(::Display* display, XErrorEvent* event) {
    {
        std::lock_guard<std::mutex> lock(errorsMutex);
        auto trapped = trappedErrors.find(display);
        if (trapped != trappedErrors.end()) {
            if (trapped->second == 0) trapped->second = event->error_code;
            return 0;
        }
        // An error on one of our connections outside a trap is dropped: the
        // request that caused it has already reported its own failure.
        if (ownConnections.count(display) != 0) return 0;
    }
    // Connections of other code keep the behaviour they had.
    return previousHandler ? previousHandler(display, event) : 0;
}

// The server went away (or the connection broke). Xlib's default is to end
// the process from whichever thread noticed; instead the run is asked to
// stop, so that it ends through its tear-down. The handler returns, and
// every later call on this connection fails at once.
int HandleIoError(::Display* display) {
    RequestStopForLostDisplay(DisplayString(display));
    return 0;
}

// In place of Xlib's exit(1): the thread goes on, and so do the calls it is
// in the middle of.
void ContinueAfterIoError(::Display* display, void*) {
    {
        std::lock_guard<std::mutex> lock(errorsMutex);
        if (!lostConnections.insert(display).second) return;
    }
    GiveLostConnectionASink(display);
}

}  // namespace

::Display* OpenConnection() {
    std::call_once(setupOnce, [] {
        XInitThreads();
        previousHandler = XSetErrorHandler(&HandleError);
        XSetIOErrorHandler(&HandleIoError);
    });
    ::Display* display = XOpenDisplay(nullptr);
    if (display) {
        XSetIOErrorExitHandler(display, &ContinueAfterIoError, nullptr);
        std::lock_guard<std::mutex> lock(errorsMutex);
        ownConnections.insert(display);
    }
    return display;
}

bool ConnectionLost(::Display* display) {
    std::lock_guard<std::mutex> lock(errorsMutex);
    return lostConnections.count(display) != 0;
}

void CloseConnection(::Display* display) {
    if (!display) return;
    XCloseDisplay(display);
    std::lock_guard<std::mutex> lock(errorsMutex);
    ownConnections.erase(display);
    trappedErrors.erase(display);
    lostConnections.erase(display);
}

ErrorTrap::ErrorTrap(::Display* display) : display_(display) {
    // Errors of earlier requests must not land in this trap.
    XSync(display_, False);
    std::lock_guard<std::mutex> lock(errorsMutex);
    trappedErrors[display_] = 0;
}

ErrorTrap::~ErrorTrap() {
    XSync(display_, False);
    std::lock_guard<std::mutex> lock(errorsMutex);
    trappedErrors.erase(display_);
}

int ErrorTrap::Sync() {
    XSync(display_, False);
    return FirstError();
}

int ErrorTrap::FirstError() const {
    std::lock_guard<std::mutex> lock(errorsMutex);
    auto found = trappedErrors.find(display_);
    return found == trappedErrors.end() ? 0 : found->second;
}

}  // namespace ksv::platform::x11
