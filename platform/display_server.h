// Whether the display server that capture, input and the clipboard use can
// be reached at all, with the reason in words when it cannot.
#pragma once

#include <string>

namespace ksv::platform {

// True when a connection to it opens; otherwise reason names the display
// that could not be opened.
bool DisplayServerReachable(std::string& reason);

// How the log names what those calls wait on when it does not answer:
// "the X server" on Linux, "Windows" there (a hung window that owns the
// clipboard holds a call to Windows).
const char* DisplayServerName();

}  // namespace ksv::platform
