// The tls-selftest command: six TLS sessions over the loopback interface,
// the agent's own server side against its own client side, checking that
// the session-token and device-id pinning rules admit exactly the sessions
// they should, with a payload round trip through each session that must
// connect. The TLS trace is on for the rest of the process.
#pragma once

#include <cstdint>
#include <string>

namespace ksv::agent {

// Uses the ports basePort + 1 to basePort + 6 and the identity in dataDir.
// Prints its report on standard output (gives up on standard error) and
// returns the exit code: 0 when every case came out as expected, else 1.
int TlsSelftestCommand(uint16_t basePort, const std::wstring& dataDir);

}  // namespace ksv::agent
