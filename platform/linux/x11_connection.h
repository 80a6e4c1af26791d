// Connections to the X server for the Linux backends. Each backend keeps its
// own connection and serialises its use with a mutex of its own, so that a
// sequence of requests (with its error check) is never interleaved with
// another thread's.
#pragma once

#include <X11/Xlib.h>

namespace ksv::platform::x11 {

// A new connection to the server named by DISPLAY, or null when there is
// none. Before the first connection, Xlib's thread support and error
// handlers that do not end the process are set up: a lost server requests
// a stop of the run (platform/stop_request.h) instead.
::Display* OpenConnection();
void CloseConnection(::Display* display);
// True once the connection's server went away; every call on it fails then.
bool ConnectionLost(::Display* display);

// Catches the X errors that requests on one connection cause while it lives
// (instead of Xlib's default of ending the process). Only one trap per
// connection at a time; the caller holds the connection's mutex.
class ErrorTrap {
public:
    explicit ErrorTrap(::Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits until the server has handled every request sent so far and
    // returns the first error code caught (0 when none).
    int Sync();
    int FirstError() const;

private:
    ::Display* display_;
};

}  // namespace ksv::platform::x11
