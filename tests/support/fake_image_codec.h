// An image codec for tests whose output sizes the test decides, so that tile
// payloads, batches and fragments can be set up to the byte. It records the
// quality of every call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "tiles/tile_image_codec.h"

namespace ksv::agent::testing {

class FakeImageCodec final : public TileImageCodec {
public:
    // Bytes of a JPEG for a width x height tile at a quality; 0 = failure.
    std::function<size_t(int width, int height, int quality)> jpegSize = [](int, int, int) { return size_t{1000}; };
    // Bytes of a WebP; 0 = no result.
    std::function<size_t(int width, int height, int quality)> webpSize = [](int, int, int) { return size_t{500}; };

    std::vector<int> jpegQualities;
    std::vector<int> webpQualities;

    std::vector<uint8_t> EncodeJpeg(std::span<const uint8_t> bgra, int width, int height, int quality) override;
    std::optional<std::vector<uint8_t>> EncodeWebp(std::span<const uint8_t> bgra, int width, int height,
                                                   int quality) override;
    bool Decode(std::span<const uint8_t> bytes, int width, int height, std::vector<uint8_t>& bgra) override;
};

}  // namespace ksv::agent::testing
