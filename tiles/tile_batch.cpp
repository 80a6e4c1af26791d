#include "tiles/tile_batch.h"

#include <cstring>

#include "tiles/tile_message_format.h"

namespace ksv::agent {

std::vector<TileBatchRange> PlanTileBatches(std::span<const EncodedTile> tiles) {
    std::vector<TileBatchRange> batches;
    TileBatchRange current;
    uint64_t currentPayload = 0;
    for (size_t i = 0; i < tiles.size(); ++i) {
        const uint64_t payload = tiles[i].payload.size();
        if (current.count > 0 && currentPayload + payload > kTileBatchPayloadLimit) {
            batches.push_back(current);
            current = TileBatchRange{i, 0};
            currentPayload = 0;
        }
        if (current.count == 0) current.first = i;
        ++current.count;
        currentPayload += payload;
    }
    if (current.count > 0) batches.push_back(current);
    return batches;
}

uint64_t TileBatchMessageSize(std::span<const EncodedTile> tiles) {
    uint64_t size = kTileBatchHeaderSize;
    for (const EncodedTile& tile : tiles) size += kTileBatchEntryHeaderSize + uint64_t{tile.payload.size()};
    return size;
}

std::vector<uint8_t> BuildTileBatchMessage(uint32_t sequence, std::span<const EncodedTile> tiles) {
    std::vector<uint8_t> message(TileBatchMessageSize(tiles));
    uint8_t* out = message.data();
    out[0] = static_cast<uint8_t>(TileMessageType::TileBatch);
    StoreBigEndian32(out + 1, sequence);
    StoreBigEndian16(out + 5, tiles.size());
    out += kTileBatchHeaderSize;
    for (const EncodedTile& tile : tiles) {
        StoreBigEndian16(out + 0, static_cast<uint32_t>(tile.index));
        StoreBigEndian16(out + 2, static_cast<uint32_t>(tile.x));
        StoreBigEndian16(out + 4, static_cast<uint32_t>(tile.y));
        StoreBigEndian16(out + 6, static_cast<uint32_t>(tile.width));
        StoreBigEndian16(out + 8, static_cast<uint32_t>(tile.height));
        out[10] = static_cast<uint8_t>(tile.kind);
        StoreBigEndian32(out + 11, tile.payload.size());
        out += kTileBatchEntryHeaderSize;
        if (!tile.payload.empty()) std::memcpy(out, tile.payload.data(), tile.payload.size());
        out += tile.payload.size();
    }
    return message;
}

}  // namespace ksv::agent
