// The machine's TCP sockets on Linux: POSIX sockets with errno translated to
// the Winsock numbers that the agent prints. Sends use MSG_NOSIGNAL, so a
// reset peer ends a send with an error instead of killing the process.
#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/linux/stop_wake.h"
#include "platform/machine_services.h"
#include "platform/socket.h"
#include "platform/socket_address_native.h"
#include "platform/stop_request.h"
#include "platform/status_codes.h"

namespace ksv::platform {
namespace {

thread_local int32_t lastError = 0;

int32_t WsaFromErrno(int error) {
    switch (error) {
    case EINTR: return wsa::kInterrupted;
    case EBADF: return wsa::kBadHandle;
    case EACCES:
    case EPERM: return wsa::kAccessDenied;
    case EFAULT: return wsa::kBadAddress;
    case EINVAL: return wsa::kInvalidArgument;
    case EMFILE:
    case ENFILE: return wsa::kTooManySockets;
    case EAGAIN: return wsa::kWouldBlock;
    case EINPROGRESS: return wsa::kInProgress;
    case EALREADY: return wsa::kAlreadyInProgress;
    case ENOTSOCK: return wsa::kNotSocket;
    case EDESTADDRREQ: return wsa::kDestinationRequired;
    case EMSGSIZE: return wsa::kMessageTooLong;
    case EPROTOTYPE: return wsa::kWrongProtocolType;
    case ENOPROTOOPT: return wsa::kBadProtocolOption;
    case EPROTONOSUPPORT: return wsa::kProtocolNotSupported;
    case ESOCKTNOSUPPORT: return wsa::kSocketTypeNotSupported;
    case EOPNOTSUPP: return wsa::kOperationNotSupported;
    case EAFNOSUPPORT: return wsa::kFamilyNotSupported;
    case EADDRINUSE: return wsa::kAddressInUse;
    case EADDRNOTAVAIL: return wsa::kAddressNotAvailable;
    case ENETDOWN: return wsa::kNetworkDown;
    case ENETUNREACH: return wsa::kNetworkUnreachable;
    case ENETRESET: return wsa::kNetworkReset;
    case ECONNABORTED: return wsa::kConnectionAborted;
    case ECONNRESET: return wsa::kConnectionReset;
    case ENOBUFS:
    case ENOMEM: return wsa::kNoBufferSpace;
    case EISCONN: return wsa::kAlreadyConnected;
    case ENOTCONN: return wsa::kNotConnected;
    case EPIPE: return wsa::kShutDown;
    case ETIMEDOUT: return wsa::kTimedOut;
    case ECONNREFUSED: return wsa::kConnectionRefused;
    case EHOSTDOWN: return wsa::kHostDown;
    case EHOSTUNREACH: return wsa::kHostUnreachable;
    default: return wsa::kSystemCallFailure;
    }
}

int32_t WsaFromResolverError(int error) {
    switch (error) {
    case EAI_NONAME: return wsa::kHostNotFound;
    case EAI_AGAIN: return wsa::kTryAgain;
    case EAI_FAIL: return wsa::kNoRecovery;
#ifdef EAI_NODATA
    case EAI_NODATA: return wsa::kNoData;
#endif
    case EAI_FAMILY: return wsa::kFamilyNotSupported;
    case EAI_SOCKTYPE: return wsa::kSocketTypeNotSupported;
    case EAI_SERVICE: return wsa::kServiceNotFound;
    case EAI_MEMORY: return wsa::kNotEnoughMemory;
    case EAI_BADFLAGS: return wsa::kInvalidArgument;
    case EAI_SYSTEM: return WsaFromErrno(errno);
    default: return wsa::kNoRecovery;
    }
}

bool Fail() {
    lastError = WsaFromErrno(errno);
    return false;
}

int Fd(SocketHandle socket) { return static_cast<int>(socket); }

using NameQuery = int (*)(int, sockaddr*, socklen_t*);

bool QueryAddress(NameQuery query, SocketHandle socket, SocketAddress& address) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (query(Fd(socket), reinterpret_cast<sockaddr*>(&storage), &length) != 0) return Fail();
    if (!FromNative(reinterpret_cast<const sockaddr*>(&storage), address)) {
        lastError = wsa::kFamilyNotSupported;
        return false;
    }
    return true;
}

// A blocking connect that a signal interrupts goes on in the background;
// wait for it to finish and take its outcome.
bool FinishInterruptedConnect(int fd) {
    pollfd entry{fd, POLLOUT, 0};
    while (poll(&entry, 1, -1) < 0) {
        if (errno != EINTR) return Fail();
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return Fail();
    if (error != 0) {
        lastError = WsaFromErrno(error);
        return false;
    }
    return true;
}

class LinuxSockets final : public Sockets {
public:
    bool Startup(int32_t& code) override {
        code = 0;
        return true;
    }
    void Cleanup() override {}

    SocketHandle OpenStream(AddressFamily family) override {
        const int domain = family == AddressFamily::IPv4 ? AF_INET : AF_INET6;
        const int fd = ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0) {
            Fail();
            return kInvalidSocket;
        }
        return fd;
    }

    bool SetOption(SocketHandle socket, SocketOption option, int value) override {
        int level = SOL_SOCKET;
        int name = 0;
        switch (option) {
        case SocketOption::NoDelay: level = IPPROTO_TCP; name = TCP_NODELAY; break;
        case SocketOption::SendBuffer: name = SO_SNDBUF; break;
        case SocketOption::ReceiveBuffer: name = SO_RCVBUF; break;
        case SocketOption::KeepAlive: name = SO_KEEPALIVE; break;
        case SocketOption::ExclusiveListenAddress: name = SO_REUSEADDR; break;
        case SocketOption::ReceiveTimeoutMs: {
            if (value < 0) {
                lastError = wsa::kInvalidArgument;
                return false;
            }
            timeval timeout{};
            timeout.tv_sec = value / 1000;
            timeout.tv_usec = static_cast<suseconds_t>(value % 1000) * 1000;
            if (setsockopt(Fd(socket), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) return Fail();
            return true;
        }
        }
        if (setsockopt(Fd(socket), level, name, &value, sizeof value) != 0) return Fail();
        return true;
    }

    bool Bind(SocketHandle socket, const SocketAddress& address) override {
        sockaddr_storage storage;
        const socklen_t length = ToNative<socklen_t>(address, storage);
        if (::bind(Fd(socket), reinterpret_cast<const sockaddr*>(&storage), length) != 0) return Fail();
        return true;
    }

    bool Listen(SocketHandle socket, int backlog) override {
        if (::listen(Fd(socket), backlog) != 0) return Fail();
        return true;
    }

    SocketHandle Accept(SocketHandle listener) override {
        // The wait for a peer also ends when the run is asked to stop, as a
        // blocking call that was cancelled.
        const int wake = StopWakeDescriptor();
        for (;;) {
            if (StopRequested()) {
                lastError = wsa::kInterrupted;
                return kInvalidSocket;
            }
            pollfd waits[2] = {{Fd(listener), POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(waits, wake >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) {
                Fail();
                return kInvalidSocket;
            }
            if (!(waits[0].revents & (POLLIN | POLLERR | POLLHUP))) continue;
            const int fd = ::accept4(Fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) return fd;
            if (errno != EINTR && errno != EAGAIN) {
                Fail();
                return kInvalidSocket;
            }
        }
    }

    bool Resolve(const std::string& host, const std::string& service, std::vector<SocketAddress>& addresses) override {
        const int result = ResolveNative(host, service, addresses);
        if (result != 0) {
            lastError = WsaFromResolverError(result);
            return false;
        }
        return true;
    }

    bool Connect(SocketHandle socket, const SocketAddress& address) override {
        sockaddr_storage storage;
        const socklen_t length = ToNative<socklen_t>(address, storage);
        if (::connect(Fd(socket), reinterpret_cast<const sockaddr*>(&storage), length) == 0) return true;
        if (errno == EINTR) return FinishInterruptedConnect(Fd(socket));
        return Fail();
    }

    int64_t Send(SocketHandle socket, const uint8_t* data, size_t size) override {
        for (;;) {
            const ssize_t sent = ::send(Fd(socket), data, size, MSG_NOSIGNAL);
            if (sent >= 0) return sent;
            if (errno != EINTR) {
                Fail();
                return -1;
            }
        }
    }

    int64_t Receive(SocketHandle socket, uint8_t* data, size_t size) override {
        for (;;) {
            const ssize_t received = ::recv(Fd(socket), data, size, 0);
            if (received >= 0) return received;
            if (errno == EINTR) continue;
            // The receive time-out of SO_RCVTIMEO surfaces as EAGAIN.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                lastError = wsa::kTimedOut;
            } else {
                Fail();
            }
            return -1;
        }
    }

    bool Shutdown(SocketHandle socket, ShutdownDirection direction) override {
        const int how = direction == ShutdownDirection::Receive ? SHUT_RD
                        : direction == ShutdownDirection::Send  ? SHUT_WR
                                                                : SHUT_RDWR;
        if (::shutdown(Fd(socket), how) != 0) return Fail();
        return true;
    }

    bool Close(SocketHandle socket) override {
        // Not retried on EINTR: Linux has released the descriptor either way.
        if (::close(Fd(socket)) != 0) return Fail();
        return true;
    }

    bool PeerAddress(SocketHandle socket, SocketAddress& address) override {
        return QueryAddress(::getpeername, socket, address);
    }

    bool LocalAddress(SocketHandle socket, SocketAddress& address) override {
        return QueryAddress(::getsockname, socket, address);
    }

    int32_t LastError() override { return lastError; }
};

}  // namespace

std::string NumericHost(const SocketAddress& address) { return NativeNumericHost(address); }

template <>
Sockets& MachineService<Sockets>() {
    static LinuxSockets sockets;
    return sockets;
}

}  // namespace ksv::platform
