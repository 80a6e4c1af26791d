// Payload throughput of one connection over loopback, plaintext, writer to
// reader, for several frame sizes: what the queues, the frame assembly and
// the reader add on top of the socket itself.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/socket.h"
#include "transport/connection.h"
#include "transport/plaintext_channel.h"

namespace ksv::agent {
namespace {

using platform::GetSockets;
using platform::SocketHandle;

void Configure(SocketHandle socket) {
    platform::Sockets& sockets = GetSockets();
    sockets.SetOption(socket, platform::SocketOption::NoDelay, 1);
    sockets.SetOption(socket, platform::SocketOption::SendBuffer, 65536);
    sockets.SetOption(socket, platform::SocketOption::ReceiveBuffer, 65536);
    sockets.SetOption(socket, platform::SocketOption::ReceiveTimeoutMs, 250);
}

std::unique_ptr<Connection> OpenConnection(SocketHandle socket) {
    auto connection = std::make_unique<Connection>();
    connection->socket = socket;
    connection->secureChannel = CreatePlaintextChannel(socket);
    connection->open.store(true);
    return connection;
}

void BM_ConnectionThroughput(benchmark::State& state) {
    platform::Sockets& sockets = GetSockets();
    const SocketHandle listener = sockets.OpenStream(platform::AddressFamily::IPv4);
    platform::SocketAddress address;
    sockets.Bind(listener, platform::Ipv4Loopback(0));
    sockets.Listen(listener, 1);
    sockets.LocalAddress(listener, address);
    const SocketHandle client = sockets.OpenStream(platform::AddressFamily::IPv4);
    if (!sockets.Connect(client, address)) {
        state.SkipWithError("no loopback connection");
        return;
    }
    const SocketHandle server = sockets.Accept(listener);
    sockets.Close(listener);
    Configure(client);
    Configure(server);

    auto sender = OpenConnection(client);
    auto receiver = OpenConnection(server);
    std::mutex mutex;
    std::condition_variable arrived;
    uint64_t frames = 0;
    receiver->Start([&](Channel, std::vector<uint8_t>&&) {
        std::lock_guard<std::mutex> lock(mutex);
        ++frames;
        arrived.notify_one();
    });
    sender->Start({});

    const size_t size = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> payload(size, 0x5A);
    const uint64_t batch = std::max<uint64_t>(1, (16u << 20) / size);
    uint64_t sent = 0;
    for (auto _ : state) {
        for (uint64_t i = 0; i < batch; ++i) sender->Send(Channel::Tiles, payload);
        sent += batch;
        std::unique_lock<std::mutex> lock(mutex);
        arrived.wait(lock, [&] { return frames == sent; });
    }
    state.SetBytesProcessed(static_cast<int64_t>(sent * size));
    state.SetItemsProcessed(static_cast<int64_t>(sent));
    sender->Close();
    receiver->Close();
}
BENCHMARK(BM_ConnectionThroughput)->Arg(256)->Arg(16384)->Arg(1 << 20)->Arg(8 << 20)->UseRealTime();

}  // namespace
}  // namespace ksv::agent

BENCHMARK_MAIN();
