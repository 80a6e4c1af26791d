// Tile batches: the messages that carry a frame's encoded tiles, and the rule
// that gathers a frame's tiles into batches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tiles/encoded_frame.h"

namespace ksv::agent {

// One batch of a frame: tiles [first, first + count) of the frame's list.
struct TileBatchRange {
    size_t first = 0;
    size_t count = 0;
};

// Gathers tiles, in their order, into batches of at most 49152 payload bytes
// (entry and batch headers do not count). A tile that would bring a non-empty
// batch above that starts the next one, so only a tile that is larger on its
// own travels in a batch above the limit, and then alone. No tiles, no batch.
std::vector<TileBatchRange> PlanTileBatches(std::span<const EncodedTile> tiles);

// The byte length of the batch message holding these tiles.
uint64_t TileBatchMessageSize(std::span<const EncodedTile> tiles);

// One batch message: type 3, the frame's sequence, the entry count, then per
// tile its index, x, y, width, height (16 bits each), kind, payload length
// (32 bits) and payload. Values wider than their fields are cut.
std::vector<uint8_t> BuildTileBatchMessage(uint32_t sequence, std::span<const EncodedTile> tiles);

}  // namespace ksv::agent
