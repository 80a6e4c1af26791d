// PROVISIONAL stand-in for the tile records that the tile coder owns; removed
// as soon as the real headers are merged in.
#pragma once

#include <cstdint>
#include <vector>

namespace ksv::agent {

struct TileOptions {
    int32_t tileSize = 64;
    int32_t strips = 0;
    int32_t paletteColors = 256;
    int32_t tileQ = 90;
    bool coarseEnabled = true;
    int32_t coarseQuality = 30;
    double coarseFraction = 0.5;
    int32_t coarseMinTiles = 6;
    int32_t refineMaxTiles = 2;
    int32_t losslessBudget = 3;
    int32_t refineBudget = 8;
    int32_t probeCooldown = 60;
    int32_t webpHintFactor = 3;
    int32_t probeRowStep = 8;
    int32_t probeEstimateFactor = 4;
};

enum class TileKind : uint8_t { Palette = 1, Zlib = 2, Jpeg = 3, Webp = 4 };

struct EncodedTile {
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
    std::vector<EncodedTile> tiles;
    bool keyframe = false;
    int32_t tileCount = 0;
    int32_t gridTiles = 0;
    int64_t bytes = 0;
    bool coarse = false;
    bool losslessRefine = false;
    int32_t losslessTiles = 0;
};

}  // namespace ksv::agent
