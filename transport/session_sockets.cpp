#include "transport/session_sockets.h"

namespace ksv::agent {

bool NetStartup(std::string& error) {
    error.clear();
    int32_t code = 0;
    if (platform::GetSockets().Startup(code)) return true;
    error = "WSAStartup failed (" + std::to_string(code) + ")";
    return false;
}

void NetCleanup() { platform::GetSockets().Cleanup(); }

void ConfigureSocket(platform::SocketHandle socket) {
    platform::Sockets& sockets = platform::GetSockets();
    sockets.SetOption(socket, platform::SocketOption::NoDelay, 1);
    sockets.SetOption(socket, platform::SocketOption::SendBuffer, 65536);
    sockets.SetOption(socket, platform::SocketOption::ReceiveBuffer, 65536);
    sockets.SetOption(socket, platform::SocketOption::KeepAlive, 1);
    sockets.SetOption(socket, platform::SocketOption::ReceiveTimeoutMs, 250);
}

std::string PeerAddressText(platform::SocketHandle socket) {
    platform::SocketAddress address;
    if (!platform::GetSockets().PeerAddress(socket, address)) return "unknown";
    return platform::NumericHost(address) + ":" + std::to_string(address.port);
}

}  // namespace ksv::agent
