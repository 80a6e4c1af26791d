#include "common/logger.h"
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

// Only one peer is ever accepted; the listener goes as soon as it is here.
constexpr int kBacklog = 1;

// The listening socket, or kInvalidSocket with the failing call's text.
platform::SocketHandle Listen(uint16_t port, bool loopbackOnly, std::string& error) {
    platform::Sockets& sockets = platform::GetSockets();
    const platform::SocketHandle listener = sockets.OpenStream(platform::AddressFamily::IPv4);
    if (listener == platform::kInvalidSocket) {
        error = WsaFailureText("socket");
        return platform::kInvalidSocket;
    }
    sockets.SetOption(listener, platform::SocketOption::ExclusiveListenAddress, 1);
    const char* failed = nullptr;
    if (!sockets.Bind(listener, loopbackOnly ? platform::Ipv4Loopback(port) : platform::Ipv4Any(port))) {
        failed = "bind";
    } else if (!sockets.Listen(listener, kBacklog)) {
        failed = "listen";
    }
    if (failed) {
        // The text first: closing may change the last error.
        error = WsaFailureText(failed);
        sockets.Close(listener);
        return platform::kInvalidSocket;
    }
    return listener;
}

}  // namespace

std::unique_ptr<Connection> AcceptSession(uint16_t port, bool loopbackOnly, const SessionSecurity& security,
                                          std::string& error) {
    error.clear();
    if (!security.plaintext) {
        if (!security.identity) {
            error = "a TLS session needs a device identity to bind its certificate to";
            return nullptr;
        }
        if (security.token.empty()) {
            error = "a TLS session needs a session token; refusing to listen without one";
            return nullptr;
        }
    }
    platform::Sockets& sockets = platform::GetSockets();
    const platform::SocketHandle listener = Listen(port, loopbackOnly, error);
    if (listener == platform::kInvalidSocket) return nullptr;
    const platform::SocketHandle accepted = sockets.Accept(listener);
    if (accepted == platform::kInvalidSocket) error = WsaFailureText("accept");
    // Whatever accept gave, no second peer can connect from now on.
    sockets.Close(listener);
    if (accepted == platform::kInvalidSocket) return nullptr;

    ConfigureSocket(accepted);
    Logger::Instance().Info("[transport] accepted a connection from %s", PeerAddressText(accepted).c_str());
    // From here on the connection owns the socket: every failure destroys it,
    // which closes the socket.
    auto connection = std::make_unique<Connection>();
    connection->socket = accepted;
    connection->peer = PeerAddressText(accepted);
    if (security.plaintext) {
        connection->secureChannel = CreatePlaintextChannel(accepted);
        connection->open.store(true);
        return connection;
    }
    // Only a peer that proves the token within the deadline may hold the
    // one session of this run.
    SetupDeadline deadline(accepted, security.setupDeadline);
    connection->secureChannel = CreateServerChannel(accepted, security.identity, error);
    const bool secured = connection->secureChannel &&
                         CheckSessionToken(*connection->secureChannel, security.token, connection->peer, error);
    deadline.Disarm();
    if (deadline.Stopped()) {
        error = platform::StopRequestText() + " during the session set-up";
        return nullptr;
    }
    if (deadline.Expired()) {
        const std::string limit = DeadlineText(security.setupDeadline);
        error = "the peer did not present a session token within " + limit;
        Logger::Instance().Warn("[transport] no session token from %s within %s; closing the connection",
                                connection->peer.c_str(), limit.c_str());
        return nullptr;
    }
    if (!secured) return nullptr;
    connection->open.store(true);
    return connection;
}

}  // namespace ksv::agent
