// Keeps Xlib calls on a connection whose server has gone from crashing.
#pragma once

#include <X11/Xlib.h>

namespace ksv::platform::x11 {

// Once, from the connection's I/O error handling.
void GiveLostConnectionASink(::Display* display);

}  // namespace ksv::platform::x11
