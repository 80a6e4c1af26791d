// Real TCP connections over 127.0.0.1 for transport tests, with the options
// that the agent sets on every connected socket (250 ms receive time-out,
// 64 KiB buffers), plus raw frame helpers for the peer's side.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/socket.h"
#include "tests/support/free_port.h"
#include "transport/connection.h"

namespace ksv::test {

// Two connected sockets; each is closed by the destructor unless taken.
class LoopbackPair {
public:
    LoopbackPair();
    ~LoopbackPair();
    LoopbackPair(const LoopbackPair&) = delete;
    LoopbackPair& operator=(const LoopbackPair&) = delete;

    platform::SocketHandle first = platform::kInvalidSocket;
    platform::SocketHandle second = platform::kInvalidSocket;

    // Hands a socket over to a new owner (a Connection).
    platform::SocketHandle TakeFirst();
    platform::SocketHandle TakeSecond();
    // Closes one side now (the peer then sees the connection end).
    void CloseSecond();
};

// An open, not yet started connection over the socket with a plaintext channel.
std::unique_ptr<agent::Connection> OpenPlaintextConnection(platform::SocketHandle socket);

// One whole frame as it travels: channel byte, big-endian length, payload.
std::vector<uint8_t> FrameBytes(uint8_t channel, uint32_t length, std::span<const uint8_t> payload);

// Reads one frame from a raw socket; false when the stream ends first.
bool ReadRawFrame(platform::SocketHandle socket, uint8_t& channel, std::vector<uint8_t>& payload);

// A payload whose bytes follow from its seed, so that any loss, cut or shift
// shows in CheckPatternPayload.
std::vector<uint8_t> PatternPayload(uint32_t seed, size_t size);
// Checks a sample of bytes (all of them for small payloads) against the
// pattern of that seed and size.
bool CheckPatternPayload(uint32_t seed, size_t size, std::span<const uint8_t> payload);

}  // namespace ksv::test
