#include "tiles/tile_grid.h"

#include <algorithm>
#include <stdexcept>

namespace ksv::agent {

namespace {

// ceil(size / part) for positive values; 64-bit so that size - 1 + part
// cannot overflow whatever int32 values come in.
int32_t CeilDiv(int32_t size, int32_t part) {
    return static_cast<int32_t>((static_cast<int64_t>(size) - 1 + part) / part);
}

}  // namespace

TileGrid::TileGrid(int frameWidth, int frameHeight, int fullTileWidth, int fullTileHeight) {
    if (frameWidth < 1 || frameHeight < 1) throw std::out_of_range("frame size");
    if (fullTileWidth < 1 || fullTileHeight < 1) throw std::out_of_range("tile size");
    width = frameWidth;
    height = frameHeight;
    tileWidth = fullTileWidth;
    tileHeight = fullTileHeight;
    cols = CeilDiv(width, tileWidth);
    rows = CeilDiv(height, tileHeight);
}

TileRect TileGrid::TileAt(int index) const {
    TileRect rect;
    rect.index = index;
    rect.col = index % cols;
    rect.row = index / cols;
    rect.x = rect.col * tileWidth;
    rect.y = rect.row * tileHeight;
    rect.width = std::min(tileWidth, width - rect.x);
    rect.height = std::min(tileHeight, height - rect.y);
    return rect;
}

TileShape ChooseTileShape(int width, int height, const TileOptions& options) {
    if (options.strips > 0) {
        // (height - 1 + strips) / strips, in 64 bits: any int32 strip count
        // is accepted on the command line, and the 32-bit sum would overflow.
        int64_t stripHeight = (static_cast<int64_t>(height) - 1 + options.strips) / options.strips;
        return {width, static_cast<int32_t>(std::max<int64_t>(stripHeight, 1))};
    }
    return {options.tileSize, options.tileSize};
}

TileGrid MakeEncoderGrid(int width, int height, const TileOptions& options) {
    TileShape shape = ChooseTileShape(width, height, options);
    return TileGrid(width, height, shape.tileWidth, shape.tileHeight);
}

}  // namespace ksv::agent
