// The tile settings that the session hands to the tile sender and encoder.
// A plain record copied by value; the sender and the encoder each keep their
// own copy, and only tileQ, paletteColors and losslessBudget have live copies
// that change later (through the sender's quality setting).
#pragma once

#include <cstdint>

namespace ksv::agent {

struct TileOptions {
    // Edge of the square tiles, used when strips is 0 or less.
    int32_t tileSize = 64;
    // Above 0: the frame is cut into this many full-width strips.
    int32_t strips = 0;
    // Most colours for which a tile is sent as a palette tile (1..256).
    int32_t paletteColors = 256;
    // Quality of photographic tiles, 1..100.
    int32_t tileQ = 90;
    // A frame in which many tiles changed may be sent at the coarse quality.
    bool coarseEnabled = true;
    int32_t coarseQuality = 30;
    // Share of the grid's tiles that must change for a coarse frame...
    double coarseFraction = 0.5;
    // ...and the number of changed tiles needed at least.
    int32_t coarseMinTiles = 6;
    // Tiles in one lossless-refine frame at most.
    int32_t refineMaxTiles = 2;
    // Bits per pixel a lossless coding may cost before the tile goes
    // photographic; 0 switches the lossless probe off (0..32).
    int32_t losslessBudget = 3;
    // Bits per pixel a lossless-refine tile may cost.
    int32_t refineBudget = 8;
    // Codings of a tile that skip the probe after a failed probe.
    int32_t probeCooldown = 60;
    // A lossless attempt within losslessBudget times this many bits per pixel
    // makes the photographic coding try WebP first.
    int32_t webpHintFactor = 3;
    // The quick estimate compresses every this-many-th row; 1 or less: none.
    int32_t probeRowStep = 8;
    // The quick estimate may reach losslessBudget times this many bits per
    // pixel before the tile is judged photographic without a full attempt.
    int32_t probeEstimateFactor = 4;
};

}  // namespace ksv::agent
