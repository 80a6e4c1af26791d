// What a connection needs once its X server has gone. Xlib then refuses
// every later request by handing out no room in the connection's request
// buffer, and most of its calls (and those of the extension libraries) write
// a request into that room without checking, so a single call after the loss
// would crash the process. The connection gets a buffer of its own that is
// never sent: later calls fail quietly (their replies never come) until the
// owner notices the loss and closes the connection.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>

#include <cstdlib>

#include "platform/linux/x11_lost_connection.h"

namespace ksv::platform::x11 {
namespace {

// Room for far more requests than the tear-down after a loss makes; the
// pages are only committed as they are written.
constexpr size_t kSinkBytes = 16u << 20;

}  // namespace

void GiveLostConnectionASink(::Display* display) {
    char* sink = static_cast<char*>(std::malloc(kSinkBytes));
    if (!sink) return;
    // The old buffer is freed by Xlib with the connection; this one takes its
    // place there, so it is freed by XCloseDisplay instead. The old one is
    // left to the process's end: Xlib may still point into it.
    display->buffer = sink;
    display->bufptr = sink;
    display->bufmax = sink + kSinkBytes;
}

}  // namespace ksv::platform::x11
