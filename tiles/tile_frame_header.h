// The message that opens each frame of the tile stream.
#pragma once

#include <cstdint>
#include <vector>

namespace ksv::agent {

struct TileFrameHeader {
    uint32_t sequence = 0;
    bool keyframe = false;
    int32_t width = 0;       // the stream frame's size in pixels
    int32_t height = 0;
    int32_t tileHeight = 0;  // the grid's tile height: square edge or strip height
    int32_t tileCount = 0;   // entries of all the frame's batches together
};

// The 14-byte message: type 1, sequence, keyframe byte, width, height, tile
// height, tile count; values wider than their fields are cut.
std::vector<uint8_t> BuildTileFrameHeader(const TileFrameHeader& header);

}  // namespace ksv::agent
