// The geometry of one frame size: a grid of tiles numbered row by row from 0,
// of which those in the last column and the last row may be smaller.
#pragma once

#include <cstdint>

#include "tiles/tile_options.h"

namespace ksv::agent {

// The place of one tile in its frame.
struct TileRect {
    int32_t index = 0;
    int32_t col = 0;
    int32_t row = 0;
    int32_t x = 0;  // top-left corner in frame pixels
    int32_t y = 0;
    int32_t width = 0;  // smaller than a full tile in the last column/row
    int32_t height = 0;
};

struct TileGrid {
    int32_t width = 1;  // frame size in pixels
    int32_t height = 1;
    int32_t tileWidth = 1;  // size of a full tile
    int32_t tileHeight = 1;
    int32_t cols = 1;  // tiles across and down
    int32_t rows = 1;

    // A one-pixel grid, so that a grid can be declared before it is known.
    TileGrid() = default;
    // Throws std::out_of_range "frame size" when width or height is below 1,
    // then "tile size" when tileWidth or tileHeight is below 1.
    TileGrid(int width, int height, int tileWidth, int tileHeight);

    // cols x rows, as 64 bits: a one-pixel grid of a huge frame has more
    // tiles than an int32 holds.
    int64_t TileCount() const { return static_cast<int64_t>(cols) * rows; }

    // The rectangle of a tile; the caller has checked index against
    // 0 .. TileCount() - 1.
    TileRect TileAt(int index) const;
};

// The size of a full tile for an encoder of a width x height frame.
struct TileShape {
    int32_t tileWidth = 0;
    int32_t tileHeight = 0;
};

// Full-width strips of height max(ceil(height / strips), 1) when
// options.strips is above 0, else squares of options.tileSize.
TileShape ChooseTileShape(int width, int height, const TileOptions& options);

// The grid of an encoder: ChooseTileShape, then TileGrid (with its throws).
TileGrid MakeEncoderGrid(int width, int height, const TileOptions& options);

}  // namespace ksv::agent
