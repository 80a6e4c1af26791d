#include "platform/sim/sim_sockets.h"

namespace ksv::platform::sim {
namespace {

// The error of an injected failure, for LastError on the failing thread.
thread_local bool injectedFailure = false;
thread_local int32_t injectedError = 0;

}  // namespace

RecordingSockets::RecordingSockets() : inner(GetSockets()) {}

bool RecordingSockets::Record(const SocketCall& call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(call);
    injectedFailure = false;
    if (failKind != call.kind) return false;
    failKind.reset();
    injectedFailure = true;
    injectedError = failError;
    return true;
}

void RecordingSockets::FailNext(SocketCallKind kind, int32_t error) {
    std::lock_guard<std::mutex> lock(mutex);
    failKind = kind;
    failError = error;
}

std::vector<SocketCall> RecordingSockets::Calls() const {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
}

std::vector<SocketCall> RecordingSockets::Calls(SocketCallKind kind) const {
    std::vector<SocketCall> matching;
    for (const SocketCall& call : Calls()) {
        if (call.kind == kind) matching.push_back(call);
    }
    return matching;
}

bool RecordingSockets::Startup(int32_t& code) { return inner.Startup(code); }
void RecordingSockets::Cleanup() { inner.Cleanup(); }

SocketHandle RecordingSockets::OpenStream(AddressFamily family) {
    if (Record({SocketCallKind::OpenStream, kInvalidSocket, {}, 0})) return kInvalidSocket;
    return inner.OpenStream(family);
}

bool RecordingSockets::SetOption(SocketHandle socket, SocketOption option, int value) {
    if (Record({SocketCallKind::SetOption, socket, option, value})) return false;
    return inner.SetOption(socket, option, value);
}

bool RecordingSockets::Bind(SocketHandle socket, const SocketAddress& address) {
    if (Record({SocketCallKind::Bind, socket, {}, address.port})) return false;
    return inner.Bind(socket, address);
}

bool RecordingSockets::Listen(SocketHandle socket, int backlog) {
    if (Record({SocketCallKind::Listen, socket, {}, backlog})) return false;
    return inner.Listen(socket, backlog);
}

SocketHandle RecordingSockets::Accept(SocketHandle listener) {
    if (Record({SocketCallKind::Accept, listener, {}, 0})) return kInvalidSocket;
    return inner.Accept(listener);
}

bool RecordingSockets::Resolve(const std::string& host, const std::string& service,
                               std::vector<SocketAddress>& addresses) {
    if (Record({SocketCallKind::Resolve, kInvalidSocket, {}, 0})) return false;
    return inner.Resolve(host, service, addresses);
}

bool RecordingSockets::Connect(SocketHandle socket, const SocketAddress& address) {
    if (Record({SocketCallKind::Connect, socket, {}, address.port})) return false;
    return inner.Connect(socket, address);
}

int64_t RecordingSockets::Send(SocketHandle socket, const uint8_t* data, size_t size) {
    if (Record({SocketCallKind::Send, socket, {}, static_cast<int64_t>(size)})) return -1;
    return inner.Send(socket, data, size);
}

int64_t RecordingSockets::Receive(SocketHandle socket, uint8_t* data, size_t size) {
    if (Record({SocketCallKind::Receive, socket, {}, static_cast<int64_t>(size)})) return -1;
    return inner.Receive(socket, data, size);
}

bool RecordingSockets::Shutdown(SocketHandle socket, ShutdownDirection direction) {
    if (Record({SocketCallKind::Shutdown, socket, {}, static_cast<int64_t>(direction)})) return false;
    return inner.Shutdown(socket, direction);
}

bool RecordingSockets::Close(SocketHandle socket) {
    if (Record({SocketCallKind::Close, socket, {}, 0})) return false;
    return inner.Close(socket);
}

bool RecordingSockets::PeerAddress(SocketHandle socket, SocketAddress& address) {
    return inner.PeerAddress(socket, address);
}

bool RecordingSockets::LocalAddress(SocketHandle socket, SocketAddress& address) {
    return inner.LocalAddress(socket, address);
}

int32_t RecordingSockets::LastError() { return injectedFailure ? injectedError : inner.LastError(); }

ScopedRecordingSockets::ScopedRecordingSockets() : previous(&GetSockets()) { InstallSockets(&sockets); }

ScopedRecordingSockets::~ScopedRecordingSockets() { InstallSockets(previous); }

}  // namespace ksv::platform::sim
