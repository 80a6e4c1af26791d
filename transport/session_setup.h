// Turning a TCP connection into a secured, open connection: the agent's side
// listens for exactly one peer and secures it as a TLS server (handshake,
// device binding sent, session token read and checked); the viewer's side,
// which the agent plays only in its TLS self-test, connects, verifies the
// binding against its pin and sends the token. In plaintext mode neither
// side does more than connect.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "transport/connection.h"
#include "transport/device_identity.h"
#include "transport/setup_deadline.h"

namespace ksv::agent {

struct SessionSecurity {
    // A TLS server's identity (its certificate is bound to it); not owned,
    // null on clients and in plaintext mode.
    const DeviceIdentity* identity = nullptr;
    // Server: the token a client must present. Client: the token to send.
    std::string token;
    // Client: the device id expected of the server; empty means no pin.
    std::string pin;
    // Client: an empty pin goes on with a warning instead of failing.
    bool allowUnpinned = false;
    // No TLS, binding or token: transport frames from the first byte.
    bool plaintext = false;
    // How long a TLS peer may take from the TCP connection to a secured
    // session (on a server: to the accepted token) before the attempt fails.
    std::chrono::milliseconds setupDeadline = kSessionSetupDeadline;
};

// Listens on 127.0.0.1 (loopbackOnly) or every IPv4 interface with a backlog
// of 1, accepts one connection, closes the listener and secures the
// connection. Waits for the one peer without a limit, and then at most the
// set-up deadline for it to be secured; a stop request of the run ends
// either wait at once. Null with a one-line reason on failure. The
// connection is open and not yet started.
std::unique_ptr<Connection> AcceptSession(uint16_t port, bool loopbackOnly, const SessionSecurity& security,
                                          std::string& error);

// Connects to the first address of host that answers and secures the
// connection as a client within the set-up deadline; on TLS the peer text
// ends with " (<device id>)".
std::unique_ptr<Connection> ConnectSession(const std::string& host, uint16_t port, const SessionSecurity& security,
                                           std::string& error);

}  // namespace ksv::agent
