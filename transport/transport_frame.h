// The unit on the wire once a connection is secured: one channel byte, the
// payload length as 32 bits big-endian, then the payload. There is no other
// framing, checksum or acknowledgement.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ksv::agent {

// The logical channel of a frame. Values 2 and 3 are valid on the wire and
// reach the frame handler, but nothing in the agent uses them.
enum class Channel : uint8_t {
    Control = 0,  // JSON control messages, both directions
    Tiles = 1,    // the tile stream, agent to viewer
};

inline constexpr size_t kChannelCount = 4;
inline constexpr size_t kFrameHeaderSize = 5;
// The largest payload of one frame (8 MiB); a frame never carries 0 bytes.
inline constexpr uint32_t kMaxFramePayload = 8388608;

struct TransportFrameHeader {
    uint8_t channel = 0;
    uint32_t length = 0;
};

inline void WriteFrameHeader(uint8_t channel, uint32_t length, uint8_t* out) {
    out[0] = channel;
    out[1] = static_cast<uint8_t>(length >> 24);
    out[2] = static_cast<uint8_t>(length >> 16);
    out[3] = static_cast<uint8_t>(length >> 8);
    out[4] = static_cast<uint8_t>(length);
}

inline TransportFrameHeader ReadFrameHeader(const uint8_t* in) {
    return {in[0], (uint32_t{in[1]} << 24) | (uint32_t{in[2]} << 16) | (uint32_t{in[3]} << 8) | uint32_t{in[4]}};
}

// A header that breaks these rules ends the connection: the stream cannot be
// trusted to be at a frame boundary any more.
inline bool IsValidFrameHeader(const TransportFrameHeader& header) {
    return header.channel < kChannelCount && header.length >= 1 && header.length <= kMaxFramePayload;
}

}  // namespace ksv::agent
