#include "tests/support/fake_tile_image_codec.h"

#include <new>

namespace ksv::testing {

std::vector<uint8_t> FakeTileImageCodec::EncodeJpeg(std::span<const uint8_t>, int width, int height, int quality) {
    calls.push_back({'J', width, height, quality});
    if (jpegThrowsOnce) {
        jpegThrowsOnce = false;
        throw std::bad_alloc();
    }
    if (jpegFails) return {};
    if (jpegSize) return std::vector<uint8_t>(jpegSize(width, height, quality), 0xD8);
    return {0xFF, 0xD8, static_cast<uint8_t>(quality), 0xFF, 0xD9};
}

bool FakeTileImageCodec::Decode(std::span<const uint8_t>, int, int, std::vector<uint8_t>& bgra) {
    bgra.clear();
    return false;
}

std::optional<std::vector<uint8_t>> FakeTileImageCodec::EncodeWebp(std::span<const uint8_t>, int width, int height,
                                                                   int quality) {
    calls.push_back({'W', width, height, quality});
    if (webpFails) return std::nullopt;
    if (webpSize) {
        const size_t size = webpSize(width, height, quality);
        if (size == 0) return std::nullopt;
        return std::vector<uint8_t>(size, 0x52);
    }
    return std::vector<uint8_t>{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', static_cast<uint8_t>(quality)};
}

std::vector<int> FakeTileImageCodec::Qualities(char format) const {
    std::vector<int> qualities;
    for (const FakeCodecCall& call : calls) {
        if (call.format == format) qualities.push_back(call.quality);
    }
    return qualities;
}

}  // namespace ksv::testing
