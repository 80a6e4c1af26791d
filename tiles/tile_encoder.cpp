// The frame half of the tile encoder: change detection, the coarse decision
// and the bookkeeping between frames. How one tile is coded, and the lossless
// refine, are in tile_encoder_coding.cpp.
//
// Change detection keeps, next to the hash of every tile as last sent, that
// tile's pixels. A tile whose bytes equal them is unchanged without hashing
// (its hash could not differ); every other tile is hashed and compared with
// its stored hash, as the hash alone would decide. A still screen therefore
// costs one comparison of whole frame rows, and hashing runs only where
// something was drawn. A tile sent without being compared (keyframes, forced
// re-sends) has its hash taken from the kept pixels when it is first needed,
// so a keyframe hashes nothing.
#include "tiles/tile_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "tiles/tile_hash.h"

namespace ksv::agent {
namespace {

// What the comparison with the pixels as last sent says about a tile.
enum TileState : uint8_t {
    kSameBytes = 0,  // unchanged
    kBytesDiffer = 1,  // hashed; changed when the hash differs
    kMustSend = 2,  // sent without comparing: no previous frame, or a forced re-send
};

}  // namespace

TileEncoder::TileEncoder(int width, int height, TileImageCodec* imageCodec, const TileOptions& tileOptions)
    : grid(MakeEncoderGrid(width, height, tileOptions)),
      options(tileOptions),
      codec(imageCodec),
      hashes(static_cast<size_t>(grid.TileCount()), 0),
      tileQ(std::clamp(tileOptions.tileQ, 1, 100)),
      paletteColors(std::clamp(tileOptions.paletteColors, 1, 256)),
      losslessBudget(std::clamp(tileOptions.losslessBudget, 0, 32)),
      sentPixels(static_cast<size_t>(grid.width) * static_cast<size_t>(grid.height) * 4u),
      hashKnown(static_cast<size_t>(grid.TileCount()), 0) {}

TileEncoder::~TileEncoder() = default;

void TileEncoder::SetQuality(int newTileQ, int newPaletteColors, int newLosslessBudget) {
    tileQ = std::clamp(newTileQ, 1, 100);
    paletteColors = std::clamp(newPaletteColors, 1, 256);
    if (newLosslessBudget >= 0) losslessBudget = std::min(newLosslessBudget, 32);
}

bool TileEncoder::HasRefinableTiles() const {
    for (int32_t index : photoTiles) {
        if (!refineRejected.contains(index)) return true;
    }
    return false;
}

EncodedFrame TileEncoder::EncodeFrame(std::span<const uint8_t> bgra) {
    const uint64_t frameBytes = static_cast<uint64_t>(grid.height) * static_cast<uint64_t>(grid.width) * 4u;
    if (bgra.size() < frameBytes) throw std::invalid_argument("frame smaller than the configured grid");

    const bool prev = havePrevious;
    const bool refine = refineCoarseRequest && prev;
    const bool lossless = losslessRefineRequest && prev && !refine;
    refineCoarseRequest = false;
    losslessRefineRequest = false;

    const uint8_t* frame = bgra.data();
    FindChangedTiles(frame, prev, refine);
    if (lossless && changed.empty()) return LosslessRefine(bgra, static_cast<size_t>(grid.width) * 4u);

    const int64_t gridTiles = grid.TileCount();
    // T = gridTiles * coarseFraction, truncated toward zero; compared in
    // double so that no fraction can make the conversion undefined.
    const double fractionTiles = std::trunc(static_cast<double>(gridTiles) * options.coarseFraction);
    const double coarseThreshold = std::max(static_cast<double>(options.coarseMinTiles), fractionTiles);
    const bool coarse = options.coarseEnabled && codec != nullptr && prev && !refine &&
                        static_cast<double>(changed.size()) >= coarseThreshold;
    const int quality = coarse ? std::clamp(std::min(tileQ, options.coarseQuality), 1, 100) : tileQ;

    EncodedFrame result;
    result.tiles.reserve(changed.size());
    try {
        for (const ChangedTile& change : changed) {
            const int32_t index = change.index;
            if (index < 0 || index >= gridTiles) throw std::out_of_range("tile index");
            const TileRect rect = grid.TileAt(index);
            CopyTile(frame, rect, tileScratch);
            const size_t tileBytes = static_cast<size_t>(rect.width) * static_cast<size_t>(rect.height) * 4u;
            const std::span<const uint8_t> pixels(tileScratch.data(), tileBytes);
            EncodedTile tile = EncodeTile(rect, pixels, quality, !coarse);
            RememberSentTile(change, rect, pixels);
            result.bytes += static_cast<int64_t>(tile.payload.size());
            if (IsLossless(tile.kind)) {
                ++result.losslessTiles;
                photoTiles.erase(index);
            } else {
                photoTiles.insert(index);
            }
            refineRejected.erase(index);
            result.tiles.push_back(std::move(tile));
        }
    } catch (...) {
        // The frame is lost with its tiles, so what the viewer has is no
        // longer known: the next frame sends everything.
        havePrevious = false;
        throw;
    }
    havePrevious = true;

    if (coarse) {
        // Tiles sent coarsely by earlier frames and not re-sent since stay
        // marked too: each must be settled by a refine or a full-quality
        // re-send, or it would stay blurred.
        for (const ChangedTile& change : changed) coarseTiles.insert(change.index);
    } else if (prev && !refine) {
        for (const ChangedTile& change : changed) coarseTiles.erase(change.index);
    } else {
        coarseTiles.clear();
    }

    result.keyframe = !prev;
    result.tileCount = static_cast<int32_t>(result.tiles.size());
    result.gridTiles = static_cast<int32_t>(gridTiles);
    result.coarse = coarse;
    result.losslessRefine = false;
    return result;
}

void TileEncoder::FindChangedTiles(const uint8_t* frame, bool prev, bool refine) {
    changed.clear();
    const size_t stride = static_cast<size_t>(grid.width) * 4u;
    const size_t cols = static_cast<size_t>(grid.cols);
    const uint8_t* sent = sentPixels.data();
    for (int32_t tileRow = 0; tileRow < grid.rows; ++tileRow) {
        const int32_t first = tileRow * grid.cols;
        const TileRect rowStart = grid.TileAt(first);

        // Which tiles of this row differ from what was last sent: whole frame
        // rows first, and only a row that differs is looked at tile by tile.
        rowDiffers.assign(cols, prev ? kSameBytes : kMustSend);
        if (prev) {
            size_t differing = 0;
            for (int32_t y = rowStart.y; y < rowStart.y + rowStart.height && differing < cols; ++y) {
                const uint8_t* now = frame + static_cast<size_t>(y) * stride;
                const uint8_t* before = sent + static_cast<size_t>(y) * stride;
                if (std::memcmp(now, before, stride) == 0) continue;
                for (size_t col = 0; col < cols; ++col) {
                    if (rowDiffers[col] != kSameBytes) continue;
                    const size_t x = col * static_cast<size_t>(grid.tileWidth) * 4u;
                    const size_t bytes = std::min(static_cast<size_t>(grid.tileWidth) * 4u, stride - x);
                    if (std::memcmp(now + x, before + x, bytes) != 0) {
                        rowDiffers[col] = kBytesDiffer;
                        ++differing;
                    }
                }
            }
            if (refine) {
                for (size_t col = 0; col < cols; ++col) {
                    if (coarseTiles.contains(first + static_cast<int32_t>(col))) rowDiffers[col] = kMustSend;
                }
            }
        }

        // Tiles whose bytes differ are changed when their hash differs too.
        hashRects.clear();
        for (size_t col = 0; col < cols; ++col) {
            if (rowDiffers[col] == kBytesDiffer) hashRects.push_back(grid.TileAt(first + static_cast<int32_t>(col)));
        }
        newHashes.resize(hashRects.size());
        if (!hashRects.empty() && SpansWholeRows(hashRects[0], stride)) {
            for (size_t k = 0; k < hashRects.size(); ++k) newHashes[k] = HashTile(frame, stride, hashRects[k]);
        } else if (!hashRects.empty()) {
            HashTilesFnv1a(frame, stride, hashRects.data(), hashRects.size(), newHashes.data());
        }
        size_t hashed = 0;
        for (size_t col = 0; col < cols; ++col) {
            const int32_t index = first + static_cast<int32_t>(col);
            if (rowDiffers[col] == kMustSend) {
                changed.push_back({index, false, 0});
            } else if (rowDiffers[col] == kBytesDiffer) {
                const uint64_t hash = newHashes[hashed];
                const uint64_t before = SentHash(hashRects[hashed]);
                ++hashed;
                if (hash != before) changed.push_back({index, true, hash});
            }
        }
    }
}

uint64_t TileEncoder::SentHash(const TileRect& rect) {
    const auto index = static_cast<size_t>(rect.index);
    if (!hashKnown[index]) {
        hashes[index] = HashTile(sentPixels.data(), static_cast<size_t>(grid.width) * 4u, rect);
        hashKnown[index] = 1;
    }
    return hashes[index];
}

void TileEncoder::RememberSentTile(const ChangedTile& tile, const TileRect& rect, std::span<const uint8_t> packed) {
    const size_t stride = static_cast<size_t>(grid.width) * 4u;
    const size_t rowBytes = static_cast<size_t>(rect.width) * 4u;
    uint8_t* target = sentPixels.data() + static_cast<size_t>(rect.y) * stride + static_cast<size_t>(rect.x) * 4u;
    for (int32_t row = 0; row < rect.height; ++row, target += stride) {
        std::memcpy(target, packed.data() + static_cast<size_t>(row) * rowBytes, rowBytes);
    }
    hashes[static_cast<size_t>(tile.index)] = tile.hash;
    hashKnown[static_cast<size_t>(tile.index)] = tile.hashKnown ? 1 : 0;
}

void TileEncoder::CopyTile(const uint8_t* frame, const TileRect& rect, std::vector<uint8_t>& packed) const {
    const size_t stride = static_cast<size_t>(grid.width) * 4u;
    const size_t rowBytes = static_cast<size_t>(rect.width) * 4u;
    const size_t bytes = rowBytes * static_cast<size_t>(rect.height);
    if (packed.size() < bytes) packed.resize(bytes);
    const uint8_t* source = frame + static_cast<size_t>(rect.y) * stride + static_cast<size_t>(rect.x) * 4u;
    for (int32_t row = 0; row < rect.height; ++row, source += stride) {
        std::memcpy(packed.data() + static_cast<size_t>(row) * rowBytes, source, rowBytes);
    }
}

}  // namespace ksv::agent
