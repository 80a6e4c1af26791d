#include "tests/support/loopback_sockets.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "transport/plaintext_channel.h"
#include "transport/session_sockets.h"
#include "transport/transport_frame.h"

namespace ksv::test {
namespace {

void Require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("loopback set-up failed: ") + what);
}

uint8_t PatternByte(uint32_t seed, size_t index) {
    return static_cast<uint8_t>(seed * 131u + index * 7u + (index >> 8) * 13u);
}

}  // namespace

LoopbackPair::LoopbackPair() {
    platform::Sockets& sockets = platform::GetSockets();
    const platform::SocketHandle listener = sockets.OpenStream(platform::AddressFamily::IPv4);
    Require(listener != platform::kInvalidSocket, "socket");
    platform::SocketAddress bound;
    const bool listening = sockets.Bind(listener, platform::Ipv4Loopback(0)) && sockets.Listen(listener, 1) &&
                           sockets.LocalAddress(listener, bound);
    if (!listening) sockets.Close(listener);
    Require(listening, "listen");
    first = sockets.OpenStream(platform::AddressFamily::IPv4);
    const bool connected = first != platform::kInvalidSocket && sockets.Connect(first, bound);
    if (connected) second = sockets.Accept(listener);
    sockets.Close(listener);
    Require(connected && second != platform::kInvalidSocket, "connect");
    // The options the agent sets on every connected session socket.
    agent::ConfigureSocket(first);
    agent::ConfigureSocket(second);
}

LoopbackPair::~LoopbackPair() {
    if (first != platform::kInvalidSocket) platform::GetSockets().Close(first);
    CloseSecond();
}

platform::SocketHandle LoopbackPair::TakeFirst() { return std::exchange(first, platform::kInvalidSocket); }
platform::SocketHandle LoopbackPair::TakeSecond() { return std::exchange(second, platform::kInvalidSocket); }

void LoopbackPair::CloseSecond() {
    if (second != platform::kInvalidSocket) platform::GetSockets().Close(std::exchange(second, platform::kInvalidSocket));
}

std::unique_ptr<agent::Connection> OpenPlaintextConnection(platform::SocketHandle socket) {
    auto connection = std::make_unique<agent::Connection>();
    connection->socket = socket;
    connection->secureChannel = agent::CreatePlaintextChannel(socket);
    platform::SocketAddress address;
    if (platform::GetSockets().PeerAddress(socket, address)) {
        connection->peer = platform::NumericHost(address) + ":" + std::to_string(address.port);
    }
    connection->open.store(true);
    return connection;
}

std::vector<uint8_t> FrameBytes(uint8_t channel, uint32_t length, std::span<const uint8_t> payload) {
    std::vector<uint8_t> bytes(agent::kFrameHeaderSize + payload.size());
    agent::WriteFrameHeader(channel, length, bytes.data());
    std::copy(payload.begin(), payload.end(), bytes.begin() + agent::kFrameHeaderSize);
    return bytes;
}

bool ReadRawFrame(platform::SocketHandle socket, uint8_t& channel, std::vector<uint8_t>& payload) {
    auto reader = agent::CreatePlaintextChannel(socket);
    uint8_t header[agent::kFrameHeaderSize];
    if (!reader->Receive(header, sizeof header)) return false;
    const agent::TransportFrameHeader parsed = agent::ReadFrameHeader(header);
    if (parsed.length > agent::kMaxFramePayload) return false;
    channel = parsed.channel;
    payload.resize(parsed.length);
    return reader->Receive(payload.data(), payload.size());
}

std::vector<uint8_t> PatternPayload(uint32_t seed, size_t size) {
    std::vector<uint8_t> payload(size);
    for (size_t i = 0; i < size; ++i) payload[i] = PatternByte(seed, i);
    return payload;
}

bool CheckPatternPayload(uint32_t seed, size_t size, std::span<const uint8_t> payload) {
    if (payload.size() != size) return false;
    // Every byte of small payloads; beyond that a stride that is prime to the
    // pattern's period plus the last bytes, which is enough to see a frame
    // that was cut, shifted or taken from another seed.
    const size_t step = size <= 65536 ? 1 : 251;
    for (size_t i = 0; i < size; i += step) {
        if (payload[i] != PatternByte(seed, i)) return false;
    }
    for (size_t i = size > 16 ? size - 16 : 0; i < size; ++i) {
        if (payload[i] != PatternByte(seed, i)) return false;
    }
    return true;
}

}  // namespace ksv::test
