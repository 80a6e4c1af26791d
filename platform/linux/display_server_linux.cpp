// The X server named by DISPLAY: reachable when a connection opens.
#include <X11/Xlib.h>

#include <string>

#include "platform/display_server.h"
#include "platform/linux/x11_connection.h"

namespace ksv::platform {

bool DisplayServerReachable(std::string& reason) {
    ::Display* display = x11::OpenConnection();
    if (display) {
        x11::CloseConnection(display);
        return true;
    }
    const std::string name = XDisplayName(nullptr);
    reason = name.empty() ? "could not open the X display: DISPLAY is not set"
                          : "could not open the X display \"" + name + "\"";
    return false;
}

const char* DisplayServerName() { return "the X server"; }

}  // namespace ksv::platform
