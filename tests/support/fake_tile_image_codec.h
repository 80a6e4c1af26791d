// A TileImageCodec for tests that shows the encoder's decisions: it records
// every call and answers with a small marker file instead of coding, and
// either encoder can be made to fail.
#pragma once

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

    bool jpegFails = false;
    // The next JPEG coding throws std::bad_alloc, as running out of memory would.
    bool jpegThrowsOnce = false;
    bool webpFails = false;
    std::vector<FakeCodecCall> calls;
};

}  // namespace ksv::testing
