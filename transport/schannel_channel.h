// The secure channel that carries a connection inside TLS 1.2, in either
// role, with the device binding exchanged as the last step of its handshake.
#pragma once

#include <memory>
#include <string>

#include "platform/socket.h"
#include "transport/device_identity.h"
#include "transport/secure_channel.h"

namespace ksv::agent {

// A server channel on the connected socket (not owned) whose handshake
// succeeded: a fresh transport key and certificate, the TLS 1.2 handshake
// and the device binding sent. Null with the handshake's error otherwise;
// everything acquired so far, the transport key included, is then released.
std::unique_ptr<SecureChannel> CreateServerChannel(platform::SocketHandle socket, const DeviceIdentity* identity,
                                                   std::string& error);

// A client channel whose handshake succeeded: the TLS 1.2 handshake for the
// server name "kestrava" and the server's device binding verified against
// the pin. Its PeerId is the server's device id.
std::unique_ptr<SecureChannel> CreateClientChannel(platform::SocketHandle socket, const std::string& pin,
                                                   bool allowUnpinned, std::string& error);

}  // namespace ksv::agent
