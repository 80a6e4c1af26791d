#include <vector>

#include "platform/stop_request.h"
#include "transport/plaintext_channel.h"
#include "transport/schannel_channel.h"
#include "transport/session_setup.h"
#include "transport/session_sockets.h"
#include "transport/session_token.h"
#include "transport/setup_deadline.h"
#include "transport/wsa_failure_text.h"

namespace ksv::agent {
namespace {

// The first address, in the resolver's order, that accepts a connection.
platform::SocketHandle ConnectFirst(const std::vector<platform::SocketAddress>& addresses, std::string& error) {
    platform::Sockets& sockets = platform::GetSockets();
    for (const platform::SocketAddress& address : addresses) {
        const platform::SocketHandle socket = sockets.OpenStream(address.family);
        if (socket == platform::kInvalidSocket) {
            error = WsaFailureText("connect");
            continue;
        }
        if (sockets.Connect(socket, address)) {
            error.clear();
            return socket;
        }
        error = WsaFailureText("connect");
        sockets.Close(socket);
    }
    return platform::kInvalidSocket;
}

}  // namespace

std::unique_ptr<Connection> ConnectSession(const std::string& host, uint16_t port, const SessionSecurity& security,
                                           std::string& error) {
    error.clear();
    std::vector<platform::SocketAddress> addresses;
    if (!platform::GetSockets().Resolve(host, std::to_string(port), addresses) || addresses.empty()) {
        error = WsaFailureText("getaddrinfo");
        return nullptr;
    }
    const platform::SocketHandle socket = ConnectFirst(addresses, error);
    if (socket == platform::kInvalidSocket) return nullptr;

    ConfigureSocket(socket);
    auto connection = std::make_unique<Connection>();
    connection->socket = socket;
    connection->peer = PeerAddressText(socket);
    if (security.plaintext) {
        connection->secureChannel = CreatePlaintextChannel(socket);
        connection->open.store(true);
        return connection;
    }
    // A server that accepts and then stays silent must not hold the caller.
    SetupDeadline deadline(socket, security.setupDeadline);
    connection->secureChannel = CreateClientChannel(socket, security.pin, security.allowUnpinned, error);
    const bool secured =
        connection->secureChannel && SendSessionToken(*connection->secureChannel, security.token, error);
    deadline.Disarm();
    if (deadline.Stopped()) {
        error = platform::StopRequestText() + " during the session set-up";
        return nullptr;
    }
    if (deadline.Expired()) {
        error = "the server did not finish the session set-up within " + DeadlineText(security.setupDeadline);
        return nullptr;
    }
    if (!secured) return nullptr;
    connection->peer += " (" + connection->secureChannel->PeerId() + ")";
    connection->open.store(true);
    return connection;
}

}  // namespace ksv::agent
