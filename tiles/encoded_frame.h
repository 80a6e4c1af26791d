// What the tile encoder produces: one coded tile and the result of coding one
// frame. Payloads are moved, never copied.
#pragma once

#include <cstdint>
#include <vector>

#include "tiles/tile_kind.h"

namespace ksv::agent {

struct EncodedTile {
    // The tile's rectangle in the grid (see TileRect).
    int32_t index = 0;
    int32_t col = 0;
    int32_t row = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    TileKind kind = TileKind::Zlib;
    std::vector<uint8_t> payload;
};

struct EncodedFrame {
    // The tiles to send, in ascending tile index.
    std::vector<EncodedTile> tiles;
    // The encoder had no previous frame: every grid tile is in tiles.
    bool keyframe = false;
    // Entries of tiles; 0 means there is nothing to send.
    int32_t tileCount = 0;
    // cols x rows of the encoder's grid.
    int32_t gridTiles = 0;
    // Sum of the payload sizes.
    int64_t bytes = 0;
    // The tiles were coded at the coarse quality.
    bool coarse = false;
    // No tile changed; previously photographic tiles are re-sent losslessly.
    bool losslessRefine = false;
    // Tiles of kind Palette or Zlib.
    int32_t losslessTiles = 0;
};

}  // namespace ksv::agent
