// The change-detection hash of one tile. A tile that spans whole frame rows
// (x 0 and as wide as the frame: every strip, every tile of a one-column
// grid) is one contiguous block and is hashed with XXH64, seed 0. Any other
// tile is hashed row by row, without copying, with one running 64-bit
// FNV-1a over all of its rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tiles/tile_grid.h"

namespace ksv::agent {

constexpr uint64_t kFnv1aOffsetBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnv1aPrime = 0x100000001b3ull;

// The tile spans whole rows of a frame whose rows are stride bytes long.
inline bool SpansWholeRows(const TileRect& rect, size_t stride) {
    return rect.x == 0 && static_cast<size_t>(rect.width) * 4u == stride;
}

// The hash of rect's pixels in a top-down BGRA frame with that stride; the
// frame must hold the whole tile.
uint64_t HashTile(const uint8_t* frame, size_t stride, const TileRect& rect);

// FNV-1a of `count` tiles of the same size at once, into hashes[0..count).
// The tiles' multiply chains are independent, so running several side by
// side hides the multiplier's latency; the result equals HashTile of each.
void HashTilesFnv1a(const uint8_t* frame, size_t stride, const TileRect* rects, size_t count, uint64_t* hashes);

}  // namespace ksv::agent
