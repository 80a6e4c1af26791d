#include "platform/linux/x11_connection.h"

#include <map>
#include <mutex>
#include <set>

namespace ksv::platform::x11 {
namespace {

std::once_flag setupOnce;
std::mutex errorsMutex;
// Connections opened here, and the first error caught on those with a trap.
std::set<::Display*> ownConnections;
std::map<::Display*, int> trappedErrors;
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

}  // namespace

::Display* OpenConnection() {
    std::call_once(setupOnce, [] {
        XInitThreads();
        previousHandler = XSetErrorHandler(&HandleError);
    });
    ::Display* display = XOpenDisplay(nullptr);
    if (display) {
        std::lock_guard<std::mutex> lock(errorsMutex);
        ownConnections.insert(display);
    }
    return display;
}

void CloseConnection(::Display* display) {
    if (!display) return;
    XCloseDisplay(display);
    std::lock_guard<std::mutex> lock(errorsMutex);
    ownConnections.erase(display);
    trappedErrors.erase(display);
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
