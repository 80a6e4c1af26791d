// The machine's TCP sockets on Windows: Winsock 2.2. Its error numbers are
// the ones the agent prints, so they pass through unchanged; a receive
// time-out (SO_RCVTIMEO) already ends with WSAETIMEDOUT.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>

#include "platform/machine_services.h"
#include "platform/socket.h"
#include "platform/socket_address_native.h"
#include "platform/status_codes.h"
#include "platform/stop_request.h"
#include "platform/windows/stop_wake_windows.h"

namespace ksv::platform {
namespace {

SOCKET Native(SocketHandle socket) { return static_cast<SOCKET>(socket); }

bool Fail() { return false; }

// Ends an event selection, which also made the socket non-blocking.
void MakeBlocking(SOCKET socket) {
    WSAEventSelect(socket, nullptr, 0);
    u_long nonBlocking = 0;
    ioctlsocket(socket, FIONBIO, &nonBlocking);
}

using NameQuery = int(WSAAPI*)(SOCKET, sockaddr*, int*);

bool QueryAddress(NameQuery query, SocketHandle socket, SocketAddress& address) {
    sockaddr_storage storage{};
    int length = sizeof storage;
    if (query(Native(socket), reinterpret_cast<sockaddr*>(&storage), &length) != 0) return Fail();
    if (!FromNative(reinterpret_cast<const sockaddr*>(&storage), address)) {
        WSASetLastError(wsa::kFamilyNotSupported);
        return false;
    }
    return true;
}

class WindowsSockets final : public Sockets {
public:
    bool Startup(int32_t& code) override {
        WSADATA data{};
        code = WSAStartup(MAKEWORD(2, 2), &data);
        return code == 0;
    }
    void Cleanup() override { WSACleanup(); }

    SocketHandle OpenStream(AddressFamily family) override {
        const int domain = family == AddressFamily::IPv4 ? AF_INET : AF_INET6;
        // Overlapped as socket() makes them, which the receive time-out needs;
        // not inherited by child processes.
        const SOCKET socket = WSASocketW(domain, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                         WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
        if (socket == INVALID_SOCKET) return kInvalidSocket;
        return static_cast<SocketHandle>(socket);
    }

    bool SetOption(SocketHandle socket, SocketOption option, int value) override {
        int level = SOL_SOCKET;
        int name = 0;
        switch (option) {
        case SocketOption::NoDelay: level = IPPROTO_TCP; name = TCP_NODELAY; break;
        case SocketOption::SendBuffer: name = SO_SNDBUF; break;
        case SocketOption::ReceiveBuffer: name = SO_RCVBUF; break;
        case SocketOption::KeepAlive: name = SO_KEEPALIVE; break;
        case SocketOption::ExclusiveListenAddress: name = SO_EXCLUSIVEADDRUSE; break;
        case SocketOption::ReceiveTimeoutMs: {
            if (value < 0) {
                WSASetLastError(wsa::kInvalidArgument);
                return false;
            }
            const DWORD timeout = static_cast<DWORD>(value);
            return setsockopt(Native(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                              sizeof timeout) == 0;
        }
        }
        return setsockopt(Native(socket), level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
    }

    bool Bind(SocketHandle socket, const SocketAddress& address) override {
        sockaddr_storage storage;
        const int length = ToNative<int>(address, storage);
        return ::bind(Native(socket), reinterpret_cast<const sockaddr*>(&storage), length) == 0;
    }

    bool Listen(SocketHandle socket, int backlog) override { return ::listen(Native(socket), backlog) == 0; }

    SocketHandle Accept(SocketHandle listener) override {
        // The wait for a peer also ends when the run is asked to stop, as a
        // blocking call that was cancelled: the listener signals an event of
        // its own for each peer, and both it and the stop event are waited on.
        const HANDLE stop = StopWakeEvent();
        const WSAEVENT ready = WSACreateEvent();
        if (ready == WSA_INVALID_EVENT) return kInvalidSocket;
        SOCKET socket = INVALID_SOCKET;
        int error = 0;
        if (WSAEventSelect(Native(listener), ready, FD_ACCEPT) != 0) {
            error = WSAGetLastError();
        } else {
            for (;;) {
                if (StopRequested()) {
                    error = wsa::kInterrupted;
                    break;
                }
                socket = ::accept(Native(listener), nullptr, nullptr);
                if (socket != INVALID_SOCKET) break;
                error = WSAGetLastError();
                if (error != wsa::kWouldBlock) break;
                const HANDLE waits[2] = {ready, stop};
                if (WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, INFINITE) == WAIT_FAILED) {
                    error = wsa::kSystemCallFailure;
                    break;
                }
                WSAResetEvent(ready);
            }
        }
        // Both the listener and the socket it gave (which inherits the event
        // selection) go back to plain blocking calls.
        MakeBlocking(Native(listener));
        if (socket != INVALID_SOCKET) MakeBlocking(socket);
        WSACloseEvent(ready);
        if (socket == INVALID_SOCKET) {
            WSASetLastError(error);
            return kInvalidSocket;
        }
        return static_cast<SocketHandle>(socket);
    }

    bool Resolve(const std::string& host, const std::string& service, std::vector<SocketAddress>& addresses) override {
        // getaddrinfo's results are Winsock error numbers here.
        const int result = ResolveNative(host, service, addresses);
        if (result != 0) {
            WSASetLastError(result);
            return false;
        }
        return true;
    }

    bool Connect(SocketHandle socket, const SocketAddress& address) override {
        sockaddr_storage storage;
        const int length = ToNative<int>(address, storage);
        return ::connect(Native(socket), reinterpret_cast<const sockaddr*>(&storage), length) == 0;
    }

    int64_t Send(SocketHandle socket, const uint8_t* data, size_t size) override {
        const int piece = size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
        const int sent = ::send(Native(socket), reinterpret_cast<const char*>(data), piece, 0);
        return sent == SOCKET_ERROR ? -1 : sent;
    }

    int64_t Receive(SocketHandle socket, uint8_t* data, size_t size) override {
        const int piece = size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
        const int received = ::recv(Native(socket), reinterpret_cast<char*>(data), piece, 0);
        return received == SOCKET_ERROR ? -1 : received;
    }

    bool Shutdown(SocketHandle socket, ShutdownDirection direction) override {
        const int how = direction == ShutdownDirection::Receive ? SD_RECEIVE
                        : direction == ShutdownDirection::Send  ? SD_SEND
                                                                : SD_BOTH;
        const bool shut = ::shutdown(Native(socket), how) == 0;
        const int error = WSAGetLastError();
        // Winsock lets a send or receive that already blocks go on waiting;
        // cancelling the socket's pending I/O makes it return with an error.
        CancelIoEx(reinterpret_cast<HANDLE>(Native(socket)), nullptr);
        WSASetLastError(error);
        return shut;
    }

    bool Close(SocketHandle socket) override { return ::closesocket(Native(socket)) == 0; }

    bool PeerAddress(SocketHandle socket, SocketAddress& address) override {
        return QueryAddress(::getpeername, socket, address);
    }

    bool LocalAddress(SocketHandle socket, SocketAddress& address) override {
        return QueryAddress(::getsockname, socket, address);
    }

    int32_t LastError() override { return WSAGetLastError(); }
};

}  // namespace

std::string NumericHost(const SocketAddress& address) { return NativeNumericHost(address); }

template <>
Sockets& MachineService<Sockets>() {
    static WindowsSockets sockets;
    return sockets;
}

}  // namespace ksv::platform
