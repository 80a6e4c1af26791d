// The Windows desktop is there for as long as the session runs: there is no
// server to reach, only the desktop window to find.
#include <windows.h>

#include <string>

#include "platform/display_server.h"

namespace ksv::platform {

bool DisplayServerReachable(std::string& reason) {
    if (GetDesktopWindow()) return true;
    reason = "no desktop window";
    return false;
}

const char* DisplayServerName() { return "Windows"; }

}  // namespace ksv::platform
