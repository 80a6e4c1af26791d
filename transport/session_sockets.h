// The socket side of setting up a session: starting the socket library, the
// options of every connected session socket and the peer's address text.
#pragma once

#include <string>

#include "platform/socket.h"

namespace ksv::agent {

// Starts the socket library once per run; false with "WSAStartup failed
// (<code>)" in error. NetCleanup undoes a successful start.
bool NetStartup(std::string& error);
void NetCleanup();

// No delay, 64 KiB buffers, keep-alive and the 250 ms receive time-out that
// lets blocked reads look at their stop flag. Results are not checked.
void ConfigureSocket(platform::SocketHandle socket);

// "<numeric address>:<port>" of the peer (IPv6 without brackets), or
// "unknown" when the peer's address cannot be read.
std::string PeerAddressText(platform::SocketHandle socket);

}  // namespace ksv::agent
