// The seam between the tile coder and the image codecs of photographic tiles:
// a packed BGRA tile (stride width * 4) in, a JPEG or lossy WebP file out, and
// a decoder back to BGRA. Failures are results: an empty vector, an empty
// optional, false.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ksv {

class TileImageCodec {
public:
    virtual ~TileImageCodec() = default;
    // A JPEG file of the tile at quality 1..100 (clamped), or empty.
    virtual std::vector<uint8_t> EncodeJpeg(std::span<const uint8_t> bgra, int width, int height, int quality) = 0;
    // Decodes a WebP or JPEG file of at least width x height pixels into
    // width * height * 4 bytes of BGRA; false (bgra empty) on failure.
    virtual bool Decode(std::span<const uint8_t> bytes, int width, int height, std::vector<uint8_t>& bgra) = 0;
    // A lossy WebP file of the tile at quality 1..100 (clamped), or nothing.
    virtual std::optional<std::vector<uint8_t>> EncodeWebp(std::span<const uint8_t> bgra, int width, int height,
                                                           int quality) = 0;
};

}  // namespace ksv
