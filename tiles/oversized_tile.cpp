#include "tiles/oversized_tile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tiles/tile_message_format.h"

namespace ksv::agent {

uint64_t LargestCarriableTilePayload() {
    return kTileFragmentInputLimit - kTileBatchHeaderSize - kTileBatchEntryHeaderSize;
}

bool RecodeTileToFit(EncodedTile& tile, const uint8_t* frame, int frameWidth, TileImageCodec* codec, int quality,
                     uint64_t limit) {
    if (codec == nullptr || tile.width < 1 || tile.height < 1) return false;
    const size_t rowBytes = static_cast<size_t>(tile.width) * 4;
    const size_t stride = static_cast<size_t>(frameWidth) * 4;
    std::vector<uint8_t> packed(rowBytes * static_cast<size_t>(tile.height));
    const uint8_t* source = frame + static_cast<size_t>(tile.y) * stride + static_cast<size_t>(tile.x) * 4;
    for (int row = 0; row < tile.height; ++row) {
        std::memcpy(packed.data() + static_cast<size_t>(row) * rowBytes, source + static_cast<size_t>(row) * stride,
                    rowBytes);
    }
    int q = std::clamp(quality, 1, 100);
    // A JPEG tile is already too large at this quality.
    if (tile.kind == TileKind::Jpeg) {
        if (q == 1) return false;
        q /= 2;
    }
    for (;; q /= 2) {
        std::vector<uint8_t> jpeg = codec->EncodeJpeg(packed, tile.width, tile.height, std::max(q, 1));
        if (!jpeg.empty() && jpeg.size() <= limit) {
            tile.kind = TileKind::Jpeg;
            tile.payload = std::move(jpeg);
            return true;
        }
        if (q <= 1) return false;
    }
}

}  // namespace ksv::agent
