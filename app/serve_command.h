// The serve command: one supporter session from start-up to exit. Starts the
// socket library, sets up the device identity and session token (or, for
// loopback testing, neither), prints the viewer's connect line, waits for one
// viewer to connect and prove the token, runs an agent session on the
// connection until it ends, and tears everything down in a fixed order.
#pragma once

#include <cstdint>
#include <string>

namespace ksv::agent {

// What serve takes from the command line.
struct ServeSettings {
    uint16_t port = 7443;
    int32_t monitor = -1;
    bool viewOnly = false;
    bool relayed = false;
    int32_t strips = 0;
    // UTF-16 units, as the identity code takes it.
    std::wstring dataDir;
    bool listenLan = false;
    // Used unchanged when not empty; otherwise a fresh token is generated.
    std::string token;
    bool insecurePlaintext = false;
};

// The exit code: 0 after a session, 1 when no session could be set up.
// Throws std::system_error when a thread cannot be started.
int ServeCommand(const ServeSettings& settings);

}  // namespace ksv::agent
