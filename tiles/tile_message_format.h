// The byte layout shared by every tile-stream message: the type byte that
// opens each message, the protocol identifiers that decide envelopes and
// fragments, the fixed sizes, and big-endian field access (every multi-byte
// header field on the tile stream is unsigned and most significant byte
// first; a value wider than its field keeps only its low bits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ksv::agent {

enum class TileMessageType : uint8_t {
    FrameHeader = 1,
    // 2 is never written.
    TileBatch = 3,
    Heartbeat = 4,
    Envelope = 5,
    Fragment = 6,
};

// Envelopes, never fragments.
inline constexpr std::string_view kTileProtocolV2 = "kestrava.tiles.v2";
// Envelopes and fragments; what the session's transport speaks.
inline constexpr std::string_view kTileProtocolV3 = "kestrava.tiles.v3";

inline constexpr size_t kTileFrameHeaderSize = 14;
inline constexpr size_t kTileBatchHeaderSize = 7;
inline constexpr size_t kTileBatchEntryHeaderSize = 15;
inline constexpr size_t kTileHeartbeatSize = 5;
inline constexpr size_t kTileEnvelopeSize = 9;
inline constexpr size_t kTileFragmentHeaderSize = 13;

// Under v3 no message handed to the transport is longer than this, envelope
// included.
inline constexpr size_t kTileTransportUnit = 16384;
// What one fragment carries of its message, so that a fragment with its own
// header and its envelope fills exactly one transport unit.
inline constexpr size_t kTileFragmentPiece = kTileTransportUnit - kTileEnvelopeSize - kTileFragmentHeaderSize;
// The longest message that can be fragmented: the connection's frame limit.
inline constexpr size_t kTileFragmentInputLimit = 8388608;
inline constexpr size_t kTileFragmentCountLimit = 65535;
// Payload bytes one batch may gather before the next tile starts a new batch.
inline constexpr uint64_t kTileBatchPayloadLimit = 49152;

inline void StoreBigEndian16(uint8_t* out, uint64_t value) {
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}

inline void StoreBigEndian32(uint8_t* out, uint64_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

inline uint16_t LoadBigEndian16(const uint8_t* in) { return static_cast<uint16_t>((in[0] << 8) | in[1]); }

inline uint32_t LoadBigEndian32(const uint8_t* in) {
    return (static_cast<uint32_t>(in[0]) << 24) | (static_cast<uint32_t>(in[1]) << 16) |
           (static_cast<uint32_t>(in[2]) << 8) | static_cast<uint32_t>(in[3]);
}

}  // namespace ksv::agent
