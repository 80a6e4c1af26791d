// The secure channel of the plaintext mode: the socket's bytes unchanged.
#pragma once

#include <memory>

#include "platform/socket.h"
#include "transport/secure_channel.h"

namespace ksv::agent {

// A channel without encryption on a connected socket (not owned); only for
// the plaintext mode that exists for loopback testing.
std::unique_ptr<SecureChannel> CreatePlaintextChannel(platform::SocketHandle socket);

}  // namespace ksv::agent
