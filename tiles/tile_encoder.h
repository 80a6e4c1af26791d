// The tile encoder of one frame size: it hashes every tile of the grid, keeps
// the tiles that changed since the frame the viewer has, decides whether the
// frame goes out at the normal or the lower coarse quality, and codes each
// kept tile as a palette, zlib, JPEG or WebP tile. Between frames it
// remembers which tiles were sent coarsely (to re-send them at full quality
// later), which are shown photographically (to re-send them losslessly once
// the screen is still) and which of those did not fit the refine budget.
//
// Used by one thread at a time; no locks. The setters and requests are plain
// writes that take effect at the next EncodeFrame.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tiles/encoded_frame.h"
#include "tiles/tile_grid.h"
#include "tiles/tile_image_codec.h"
#include "tiles/tile_options.h"

namespace ksv::agent {

class TileEncoder {
public:
    // codec is borrowed and may be null: then every tile is lossless and no
    // frame is coarse. Throws std::out_of_range "frame size" / "tile size".
    TileEncoder(int width, int height, TileImageCodec* codec, const TileOptions& options);
    ~TileEncoder();

    // Encodes one top-down BGRA frame of the grid's size (stride width * 4;
    // bytes beyond width * height * 4 are ignored). Throws
    // std::invalid_argument "frame smaller than the configured grid" before
    // changing anything when the span is too short.
    EncodedFrame EncodeFrame(std::span<const uint8_t> bgra);

    const TileGrid& Grid() const { return grid; }
    // Some photographic tile has not yet been rejected by a lossless re-send.
    bool HasRefinableTiles() const;
    // Some tile was sent coarsely and not sent again at full quality since.
    bool HasCoarseTiles() const { return !coarseTiles.empty(); }

    // tileQ clamped to 1..100, paletteColors to 1..256; a losslessBudget of
    // 0 or more becomes min(budget, 32), a negative one leaves it.
    void SetQuality(int tileQ, int paletteColors, int losslessBudget);
    void SetGrayscale(bool on) { grayscale = on; }
    void SetUseWebp(bool on) { useWebp = on; }
    void SetProbeEnabled(bool on) { probeEnabled = on; }
    // The next frame sends every tile, as if the viewer had nothing.
    void RequestKeyframe() { havePrevious = false; }
    // The next frame re-sends every coarse tile at the normal quality.
    void RequestCoarseRefine() { refineCoarseRequest = true; }
    // If the next frame has no changed tile, it re-sends a few photographic
    // tiles losslessly instead.
    void RequestLosslessRefine() { losslessRefineRequest = true; }

private:
    // Frame-level steps (tile_encoder.cpp).
    struct ChangedTile {
        int32_t index;
        bool hashKnown;  // false: hash it from sentPixels when needed
        uint64_t hash;
    };
    void FindChangedTiles(const uint8_t* frame, bool prev, bool refine);
    uint64_t SentHash(const TileRect& rect);
    void RememberSentTile(const ChangedTile& tile, const TileRect& rect, std::span<const uint8_t> packed);
    void CopyTile(const uint8_t* frame, const TileRect& rect, std::vector<uint8_t>& packed) const;

    // Tile-level coding and the lossless refine (tile_encoder_coding.cpp).
    EncodedTile EncodeTile(const TileRect& rect, std::span<const uint8_t> pixels, int quality, bool probeAllowed);
    EncodedTile EncodePhotoTile(const TileRect& rect, std::span<const uint8_t> pixels, int quality, bool webpHint);
    EncodedTile EncodeLosslessTile(const TileRect& rect, std::span<const uint8_t> pixels);
    EncodedFrame LosslessRefine(std::span<const uint8_t> frame, size_t stride);

    TileGrid grid;
    TileOptions options;
    TileImageCodec* codec;
    // The hash of each tile as last sent.
    std::vector<uint64_t> hashes;
    // Live quality settings: 1..100, 1..256, 0..32.
    int32_t tileQ;
    int32_t paletteColors;
    int32_t losslessBudget;
    bool useWebp = false;
    bool grayscale = false;
    bool havePrevious = false;
    bool probeEnabled = true;
    bool refineCoarseRequest = false;
    bool losslessRefineRequest = false;
    // Tiles sent at coarse quality and not sent at full quality since.
    std::unordered_set<int32_t> coarseTiles;
    // Tiles whose last coding was JPEG or WebP.
    std::unordered_set<int32_t> photoTiles;
    // Photographic tiles whose lossless re-send exceeded the refine budget.
    std::unordered_set<int32_t> refineRejected;
    // Codings of a tile that still skip the lossless probe.
    std::unordered_map<int32_t, int32_t> tileCooldown;
    std::vector<uint8_t> probeScratch;
    std::vector<uint8_t> refineScratch;

    // The pixels of every tile as last sent, laid out like the frame. A tile
    // whose bytes equal these cannot have a new hash, so a still screen is
    // settled by comparing memory instead of hashing it; only tiles whose
    // bytes differ are hashed, and their hash decides as before.
    std::vector<uint8_t> sentPixels;
    // Non-zero when hashes[i] holds the hash of tile i's sentPixels; tiles
    // sent without a comparison are hashed when first compared.
    std::vector<uint8_t> hashKnown;
    // Per frame: the changed tiles (ascending), the packed pixels of the
    // tile being coded, and the hashing work lists.
    std::vector<ChangedTile> changed;
    std::vector<uint8_t> tileScratch;
    std::vector<TileRect> hashRects;
    std::vector<uint64_t> newHashes;
    std::vector<uint8_t> rowDiffers;
};

}  // namespace ksv::agent
