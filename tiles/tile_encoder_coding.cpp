// The tile half of the tile encoder: how one changed tile is coded, and how a
// still screen gets its photographic tiles re-sent losslessly.
//
// A tile with few colours is always a palette tile. A more colourful one goes
// photographic unless a lossless probe shows that lossless coding fits the
// live budget of bits per pixel. The probe first compresses every
// probeRowStep-th row as a quick estimate, judged at budget times
// probeEstimateFactor; only a tile that passes gets a full lossless attempt.
// A tile whose probe fails skips it for its next probeCooldown codings.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "tiles/deflate.h"
#include "tiles/lossless_budget.h"
#include "tiles/palette_tile.h"
#include "tiles/tile_encoder.h"

namespace ksv::agent {
namespace {

EncodedTile MakeTile(const TileRect& rect, TileKind kind, std::vector<uint8_t> payload) {
    EncodedTile tile;
    tile.index = rect.index;
    tile.col = rect.col;
    tile.row = rect.row;
    tile.x = rect.x;
    tile.y = rect.y;
    tile.width = rect.width;
    tile.height = rect.height;
    tile.kind = kind;
    tile.payload = std::move(payload);
    return tile;
}

// Grayscale palettes are keyed by one byte, and more than this many grey
// levels are no longer the few flat shades a palette is meant for.
constexpr int kGrayscalePaletteLimit = 32;

}  // namespace

EncodedTile TileEncoder::EncodeTile(const TileRect& rect, std::span<const uint8_t> pixels, int quality,
                                    bool probeAllowed) {
    const int count = CountDistinctColors(pixels, grayscale);
    const int limit = grayscale ? std::min(paletteColors, kGrayscalePaletteLimit) : paletteColors;
    if (count <= limit) {
        return MakeTile(rect, TileKind::Palette, EncodePaletteTile(pixels, rect.width, rect.height, grayscale));
    }
    if (codec == nullptr) return MakeTile(rect, TileKind::Zlib, ZlibCompress(pixels));
    if (!probeAllowed || !probeEnabled || losslessBudget <= 0) return EncodePhotoTile(rect, pixels, quality, false);

    // The cool-down counts codings in which the probe would have run.
    if (auto cooling = tileCooldown.find(rect.index); cooling != tileCooldown.end()) {
        if (cooling->second > 0) {
            --cooling->second;
            return EncodePhotoTile(rect, pixels, quality, false);
        }
        tileCooldown.erase(cooling);
    }

    const int sampledRows = ProbeSampledRows(rect.height, options.probeRowStep);
    if (sampledRows > 0) {
        const size_t rowBytes = static_cast<size_t>(rect.width) * 4u;
        const size_t sampleBytes = rowBytes * static_cast<size_t>(sampledRows);
        if (probeScratch.size() < sampleBytes) probeScratch.resize(sampleBytes);
        for (int k = 0; k < sampledRows; ++k) {
            const size_t row = static_cast<size_t>(k) * static_cast<size_t>(options.probeRowStep);
            std::memcpy(probeScratch.data() + static_cast<size_t>(k) * rowBytes, pixels.data() + row * rowBytes,
                        rowBytes);
        }
        const size_t compressed = ZlibCompress(std::span<const uint8_t>(probeScratch.data(), sampleBytes)).size();
        const int estimate = ProbeEstimateBitsPerPixel(compressed, sampledRows, rect.width);
        if (estimate > static_cast<int64_t>(losslessBudget) * options.probeEstimateFactor) {
            tileCooldown[rect.index] = options.probeCooldown;
            return EncodePhotoTile(rect, pixels, quality, false);
        }
    }

    const bool palette = count <= 256;
    std::vector<uint8_t> payload =
        palette ? EncodePaletteTile(pixels, rect.width, rect.height, grayscale) : ZlibCompress(pixels);
    if (FitsBitsPerPixel(payload.size(), rect.width, rect.height, losslessBudget)) {
        tileCooldown.erase(rect.index);
        return MakeTile(rect, palette ? TileKind::Palette : TileKind::Zlib, std::move(payload));
    }
    tileCooldown[rect.index] = options.probeCooldown;
    // Nearly fitting lossless data is the sign of synthetic content, which
    // WebP keeps sharper than JPEG does.
    const bool webpHint = FitsBitsPerPixel(payload.size(), rect.width, rect.height,
                                           static_cast<int64_t>(losslessBudget) * options.webpHintFactor);
    payload = {};
    return EncodePhotoTile(rect, pixels, quality, webpHint);
}

EncodedTile TileEncoder::EncodePhotoTile(const TileRect& rect, std::span<const uint8_t> pixels, int quality,
                                         bool webpHint) {
    if (useWebp || webpHint) {
        std::optional<std::vector<uint8_t>> webp = codec->EncodeWebp(pixels, rect.width, rect.height, quality);
        if (webp && !webp->empty()) return MakeTile(rect, TileKind::Webp, std::move(*webp));
    }
    std::vector<uint8_t> jpeg = codec->EncodeJpeg(pixels, rect.width, rect.height, quality);
    if (!jpeg.empty()) return MakeTile(rect, TileKind::Jpeg, std::move(jpeg));
    // No photographic coding at all: an empty tile would leave the viewer's
    // copy of it wrong, so it is sent losslessly.
    return MakeTile(rect, TileKind::Zlib, ZlibCompress(pixels));
}

EncodedTile TileEncoder::EncodeLosslessTile(const TileRect& rect, std::span<const uint8_t> pixels) {
    if (CountDistinctColors(pixels, grayscale) > 256) return MakeTile(rect, TileKind::Zlib, ZlibCompress(pixels));
    return MakeTile(rect, TileKind::Palette, EncodePaletteTile(pixels, rect.width, rect.height, grayscale));
}

EncodedFrame TileEncoder::LosslessRefine(std::span<const uint8_t> frame, size_t stride) {
    EncodedFrame result;
    std::vector<int32_t> candidates(photoTiles.begin(), photoTiles.end());
    std::sort(candidates.begin(), candidates.end());
    const int64_t gridTiles = grid.TileCount();
    for (int32_t index : candidates) {
        if (static_cast<int64_t>(result.tiles.size()) >= options.refineMaxTiles) break;
        if (refineRejected.contains(index)) continue;
        if (index < 0 || index >= gridTiles) throw std::out_of_range("tile index");
        const TileRect rect = grid.TileAt(index);
        const size_t rowBytes = static_cast<size_t>(rect.width) * 4u;
        const size_t tileBytes = rowBytes * static_cast<size_t>(rect.height);
        if (refineScratch.size() < tileBytes) refineScratch.resize(tileBytes);
        const uint8_t* source = frame.data() + static_cast<size_t>(rect.y) * stride + static_cast<size_t>(rect.x) * 4u;
        for (int32_t row = 0; row < rect.height; ++row, source += stride) {
            std::memcpy(refineScratch.data() + static_cast<size_t>(row) * rowBytes, source, rowBytes);
        }
        EncodedTile tile = EncodeLosslessTile(rect, std::span<const uint8_t>(refineScratch.data(), tileBytes));
        if (FitsBitsPerPixel(tile.payload.size(), rect.width, rect.height, options.refineBudget)) {
            photoTiles.erase(index);
            result.bytes += static_cast<int64_t>(tile.payload.size());
            result.tiles.push_back(std::move(tile));
        } else {
            refineRejected.insert(index);
        }
    }
    result.keyframe = false;
    result.tileCount = static_cast<int32_t>(result.tiles.size());
    result.gridTiles = static_cast<int32_t>(gridTiles);
    result.coarse = false;
    result.losslessRefine = true;
    result.losslessTiles = result.tileCount;
    return result;
}

}  // namespace ksv::agent
