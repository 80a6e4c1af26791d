// TCP sockets as the agent's transport uses them: listening, accepting,
// connecting, name resolution, the few options it sets, blocking send and
// receive, shut down, close and the peer's address. A failing call reports
// its error through LastError() as a Winsock error number (status_codes.h,
// block wsa), so that the agent's texts read the same on every platform.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ksv::platform {

// A socket of the machine; owned by whoever opened or accepted it.
using SocketHandle = int64_t;
inline constexpr SocketHandle kInvalidSocket = -1;

enum class AddressFamily : uint8_t { IPv4, IPv6 };

// A numeric socket address. IPv4 uses the first 4 bytes; all bytes are in
// network order, the port in host order.
struct SocketAddress {
    AddressFamily family = AddressFamily::IPv4;
    std::array<uint8_t, 16> bytes{};
    uint16_t port = 0;
    uint32_t scopeId = 0;  // IPv6 only
};

// 127.0.0.1 and 0.0.0.0 (every IPv4 interface) at a port.
SocketAddress Ipv4Loopback(uint16_t port);
SocketAddress Ipv4Any(uint16_t port);
// The address in numeric form ("127.0.0.1", "::1"), without brackets or port.
std::string NumericHost(const SocketAddress& address);

// The options that the agent sets on its sockets; each takes an int.
enum class SocketOption : uint8_t {
    NoDelay,           // TCP_NODELAY, 0 or 1
    SendBuffer,        // SO_SNDBUF, bytes
    ReceiveBuffer,     // SO_RCVBUF, bytes
    KeepAlive,         // SO_KEEPALIVE, 0 or 1
    ReceiveTimeoutMs,  // SO_RCVTIMEO, milliseconds; 0 waits forever
    // 1: no other socket may bind this socket's address while it listens.
    // SO_REUSEADDR on Linux, which never lets a second socket bind a
    // listening port and lets a new listener take a port that an ended
    // session left in TIME_WAIT; SO_EXCLUSIVEADDRUSE on Windows, whose
    // SO_REUSEADDR would let any local program bind the listening port
    // beside it and take the supporter's connection.
    ExclusiveListenAddress,
};

enum class ShutdownDirection : uint8_t { Receive, Send, Both };

class Sockets {
public:
    virtual ~Sockets() = default;

    // Readies the socket library for this process; false with the library's
    // code when it cannot. Cleanup undoes one successful Startup.
    virtual bool Startup(int32_t& code) = 0;
    virtual void Cleanup() = 0;

    // A new TCP stream socket of that family, or kInvalidSocket.
    virtual SocketHandle OpenStream(AddressFamily family) = 0;
    virtual bool SetOption(SocketHandle socket, SocketOption option, int value) = 0;
    virtual bool Bind(SocketHandle socket, const SocketAddress& address) = 0;
    virtual bool Listen(SocketHandle socket, int backlog) = 0;
    // Waits for the next connection on a listening socket.
    virtual SocketHandle Accept(SocketHandle listener) = 0;
    // The TCP addresses of a host name or numeric address and a service
    // (port number as text), in the resolver's order. False when resolution
    // fails; an empty list is a success with nothing in it.
    virtual bool Resolve(const std::string& host, const std::string& service,
                         std::vector<SocketAddress>& addresses) = 0;
    // Blocks until connected or refused.
    virtual bool Connect(SocketHandle socket, const SocketAddress& address) = 0;

    // Writes up to size bytes; the count written (above 0), or -1. A peer
    // that is gone makes it fail, never raises a signal.
    virtual int64_t Send(SocketHandle socket, const uint8_t* data, size_t size) = 0;
    // Reads up to size bytes: the count (above 0), 0 when the peer has closed
    // its side, or -1. When the receive time-out passes without data the
    // result is -1 with LastError() == wsa::kTimedOut.
    virtual int64_t Receive(SocketHandle socket, uint8_t* data, size_t size) = 0;

    // Shutting down wakes a receive or send that blocks on the socket.
    virtual bool Shutdown(SocketHandle socket, ShutdownDirection direction) = 0;
    virtual bool Close(SocketHandle socket) = 0;

    virtual bool PeerAddress(SocketHandle socket, SocketAddress& address) = 0;
    virtual bool LocalAddress(SocketHandle socket, SocketAddress& address) = 0;

    // The Winsock error number of the calling thread's last failed call.
    virtual int32_t LastError() = 0;
};

// The sockets in force: the machine's own unless a test installed others.
Sockets& GetSockets();
// Installs sockets for the whole process; null puts the machine's back. The
// installed object must outlive every use.
void InstallSockets(Sockets* sockets);

}  // namespace ksv::platform
