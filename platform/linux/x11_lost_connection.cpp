// What a connection needs once its X server has gone. Xlib then refuses
// every later request by handing out no room in the connection's request
// buffer, and most of its calls (and those of the extension libraries) write
// a request into that room without checking, so a single call after the loss
// would crash the process. The connection gets a buffer of its own that is
// never sent: later calls fail quietly (their replies never come) until the
// owner notices the loss and closes the connection.
// The standard headers first: Xlib's internal header defines min and max.
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/linux/x11_lost_connection.h"

#include <X11/Xlib.h>
#include <X11/Xlibint.h>

namespace ksv::platform::x11 {
namespace {

// Room for far more requests than the tear-down after a loss makes; the
// pages are only committed as they are written.
constexpr size_t kSinkBytes = 16u << 20;

// The buffers replaced by sinks. Kept (and never freed): Xlib may still
// point into them.
std::mutex retiredMutex;
std::vector<char*>* retiredBuffers = new std::vector<char*>;

}  // namespace

void GiveLostConnectionASink(::Display* display) {
    char* sink = static_cast<char*>(std::malloc(kSinkBytes));
    if (!sink) return;
    // This one takes the old buffer's place, so XCloseDisplay frees it.
    {
        std::lock_guard<std::mutex> lock(retiredMutex);
        retiredBuffers->push_back(display->buffer);
    }
    display->buffer = sink;
    display->bufptr = sink;
    display->bufmax = sink + kSinkBytes;
}

}  // namespace ksv::platform::x11
