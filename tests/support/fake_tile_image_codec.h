// A TileImageCodec for tests that shows the encoder's and the sender's
// decisions: it records every call and answers with a small marker file
// instead of coding, or with as many bytes as the test asks for, so that tile
// payloads, batches and fragments can be set up to the byte. Either encoder
// can be made to fail.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "tiles/tile_image_codec.h"

namespace ksv::testing {

struct FakeCodecCall {
    char format = 0;  // 'J' for EncodeJpeg, 'W' for EncodeWebp
    int width = 0;
    int height = 0;
    int quality = 0;
};

class FakeTileImageCodec final : public TileImageCodec {
public:
    std::vector<uint8_t> EncodeJpeg(std::span<const uint8_t> bgra, int width, int height, int quality) override;
    bool Decode(std::span<const uint8_t> bytes, int width, int height, std::vector<uint8_t>& bgra) override;
    std::optional<std::vector<uint8_t>> EncodeWebp(std::span<const uint8_t> bgra, int width, int height,
                                                   int quality) override;

    // The qualities of the calls of one format ('J' or 'W'), in order.
    std::vector<int> Qualities(char format) const;

    bool jpegFails = false;
    // The next JPEG coding throws std::bad_alloc, as running out of memory would.
    bool jpegThrowsOnce = false;
    bool webpFails = false;
    // When set, a coding gives that many bytes in place of the marker file;
    // 0 is a failure.
    std::function<size_t(int width, int height, int quality)> jpegSize;
    std::function<size_t(int width, int height, int quality)> webpSize;
    std::vector<FakeCodecCall> calls;
};

}  // namespace ksv::testing
