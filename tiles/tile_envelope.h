// The envelope: a 9-byte prefix that names the stream's epoch and size in
// front of one complete message (a fragment included).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ksv::agent {

struct TileEnvelope {
    uint32_t epoch = 0;
    int32_t width = 0;  // the size the current encoder was built for
    int32_t height = 0;
};

// Envelopes are due once the first keyframe has raised the epoch above 0, and
// only on the protocols that know them ("kestrava.tiles.v2" and ".v3").
bool TileEnvelopeDue(uint32_t epoch, std::string_view protocolId);

// type 5, epoch, width, height and the inner message unchanged. Throws
// std::out_of_range "envelope dimensions" when width or height lies outside
// 1..65535.
std::vector<uint8_t> BuildTileEnvelope(const TileEnvelope& envelope, std::span<const uint8_t> inner);

}  // namespace ksv::agent
