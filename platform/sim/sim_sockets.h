// Sockets for tests: every call goes to the sockets that were in force when
// the recorder was made (the machine's own, usually), and is recorded, so a
// test can assert what the agent asked of the network. A test can also make
// the next call of one kind fail with a chosen Winsock error.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace ksv::platform::sim {

enum class SocketCallKind : uint8_t {
    OpenStream, SetOption, Bind, Listen, Accept, Resolve, Connect, Send, Receive, Shutdown, Close,
};

struct SocketCall {
    SocketCallKind kind = SocketCallKind::OpenStream;
    SocketHandle socket = kInvalidSocket;
    // SetOption: the option and its value; Listen: the backlog in value;
    // Send and Receive: the size asked for in value.
    SocketOption option = SocketOption::NoDelay;
    int64_t value = 0;
};

class RecordingSockets final : public Sockets {
public:
    // Forwards to GetSockets() as it is now.
    RecordingSockets();

    bool Startup(int32_t& code) override;
    void Cleanup() override;
    SocketHandle OpenStream(AddressFamily family) override;
    bool SetOption(SocketHandle socket, SocketOption option, int value) override;
    bool Bind(SocketHandle socket, const SocketAddress& address) override;
    bool Listen(SocketHandle socket, int backlog) override;
    SocketHandle Accept(SocketHandle listener) override;
    bool Resolve(const std::string& host, const std::string& service, std::vector<SocketAddress>& addresses) override;
    bool Connect(SocketHandle socket, const SocketAddress& address) override;
    int64_t Send(SocketHandle socket, const uint8_t* data, size_t size) override;
    int64_t Receive(SocketHandle socket, uint8_t* data, size_t size) override;
    bool Shutdown(SocketHandle socket, ShutdownDirection direction) override;
    bool Close(SocketHandle socket) override;
    bool PeerAddress(SocketHandle socket, SocketAddress& address) override;
    bool LocalAddress(SocketHandle socket, SocketAddress& address) override;
    int32_t LastError() override;

    // The next call of that kind fails with the error instead of running.
    void FailNext(SocketCallKind kind, int32_t error);
    std::vector<SocketCall> Calls() const;
    std::vector<SocketCall> Calls(SocketCallKind kind) const;

private:
    // Records the call; true when it is to fail instead of running.
    bool Record(const SocketCall& call);

    Sockets& inner;
    mutable std::mutex mutex;
    std::vector<SocketCall> calls;
    std::optional<SocketCallKind> failKind;
    int32_t failError = 0;
};

// Installs a RecordingSockets for the life of the object and puts the
// previous sockets back afterwards.
class ScopedRecordingSockets {
public:
    ScopedRecordingSockets();
    ~ScopedRecordingSockets();
    ScopedRecordingSockets(const ScopedRecordingSockets&) = delete;
    ScopedRecordingSockets& operator=(const ScopedRecordingSockets&) = delete;

    RecordingSockets& operator*() { return sockets; }
    RecordingSockets* operator->() { return &sockets; }

private:
    Sockets* previous;
    RecordingSockets sockets;
};

}  // namespace ksv::platform::sim
