// The tls-selftest command: six TLS sessions over the loopback interface,
// the agent's own server side against its own client side, checking that
// the session-token and device-id pinning rules admit exactly the sessions
// they should, with a payload round trip through each session that must
// connect. The TLS trace is on for the rest of the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "transport/setup_deadline.h"

namespace ksv::agent {

// Uses the ports basePort + 1 to basePort + 6 and the identity in dataDir.
// Prints its report on standard output (gives up on standard error) and
// returns the exit code: 0 when every case came out as expected, else 1.
// Every wait is bounded: each side of a case has setupDeadline to secure its
// session, so a program squatting on a case port fails that case instead of
// holding the run.
int TlsSelftestCommand(uint16_t basePort, const std::wstring& dataDir,
                       std::chrono::milliseconds setupDeadline = kSessionSetupDeadline);

}  // namespace ksv::agent
