#include "tests/support/fake_image_codec.h"

namespace ksv::agent::testing {

std::vector<uint8_t> FakeImageCodec::EncodeJpeg(std::span<const uint8_t>, int width, int height, int quality) {
    jpegQualities.push_back(quality);
    return std::vector<uint8_t>(jpegSize(width, height, quality), 0xD8);
}

std::optional<std::vector<uint8_t>> FakeImageCodec::EncodeWebp(std::span<const uint8_t>, int width, int height,
                                                               int quality) {
    webpQualities.push_back(quality);
    const size_t size = webpSize(width, height, quality);
    if (size == 0) return std::nullopt;
    return std::vector<uint8_t>(size, 0x52);
}

bool FakeImageCodec::Decode(std::span<const uint8_t>, int, int, std::vector<uint8_t>& bgra) {
    bgra.clear();
    return false;
}

}  // namespace ksv::agent::testing
