// Where the agent keeps its machine-wide data when no --data-dir is given.
#pragma once

#include <string>

namespace ksv::platform {

// The platform's machine-wide application data folder for the agent, UTF-8:
// "/var/lib/kestrava" for root, otherwise "kestrava" under the user's
// ~/.local/share (the home folder from the password database). An absolute
// path, or empty for an account without a home folder; nothing is created
// here.
std::string DefaultDataFolder();

}  // namespace ksv::platform
