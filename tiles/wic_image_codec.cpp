// Carried here by the platform's JPEG library (platform/jpeg_codec.h, on
// Linux libjpeg-turbo's TurboJPEG) for JPEG, and by libwebp's simple API for
// WebP. There is no component model to join: the JPEG coder takes the place
// of the imaging factory, and opening it is the only step that can fail.
#include "tiles/wic_image_codec.h"

#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "common/logger.h"

namespace ksv::agent {
namespace {

int ClampQuality(int quality) { return std::clamp(quality, 1, 100); }

// The tile's size is usable and the span holds all of its pixels (64-bit
// product, so that no size can wrap).
bool HoldsTile(std::span<const uint8_t> bgra, int width, int height) {
    if (width <= 0 || height <= 0 || width > INT_MAX / 4) return false;
    return bgra.size() >= static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4u;
}

bool LooksLikeWebp(std::span<const uint8_t> bytes) {
    return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
           std::memcmp(bytes.data() + 8, "WEBP", 4) == 0;
}

}  // namespace

WicImageCodec::WicImageCodec() {
    uint32_t status = 0;
    factory = platform::GetJpegLibrary().OpenCodec(status);
    if (!factory) {
        Logger::Instance().Warn(
            "[codec] WIC is unavailable (0x%08lX); photographic tiles will be sent losslessly instead",
            static_cast<unsigned long>(status));
    }
}

WicImageCodec::~WicImageCodec() = default;

bool WicImageCodec::HasFactory() const { return factory != nullptr; }

std::vector<uint8_t> WicImageCodec::EncodeJpeg(std::span<const uint8_t> bgra, int width, int height, int quality) {
    if (!factory || !HoldsTile(bgra, width, height)) return {};
    return factory->Encode(bgra, width, height, ClampQuality(quality));
}

std::optional<std::vector<uint8_t>> WicImageCodec::EncodeWebp(std::span<const uint8_t> bgra, int width, int height,
                                                              int quality) {
    if (!HoldsTile(bgra, width, height)) return std::nullopt;
    uint8_t* output = nullptr;
    const size_t size = WebPEncodeBGRA(bgra.data(), width, height, width * 4,
                                       static_cast<float>(ClampQuality(quality)), &output);
    if (size == 0 || output == nullptr) {
        if (output != nullptr) WebPFree(output);
        return std::nullopt;
    }
    std::vector<uint8_t> file;
    try {
        file.assign(output, output + size);
    } catch (...) {
        WebPFree(output);
        throw;
    }
    WebPFree(output);
    return file;
}

bool WicImageCodec::Decode(std::span<const uint8_t> bytes, int width, int height, std::vector<uint8_t>& bgra) {
    bgra.clear();
    if (bytes.empty() || width < 1 || height < 1) return false;
    if (LooksLikeWebp(bytes)) {
        int decodedWidth = 0, decodedHeight = 0;
        uint8_t* pixels = WebPDecodeBGRA(bytes.data(), bytes.size(), &decodedWidth, &decodedHeight);
        if (pixels == nullptr) return false;
        const bool sizeMatches = decodedWidth == width && decodedHeight == height;
        if (sizeMatches) {
            try {
                bgra.assign(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height) * 4u);
            } catch (...) {
                WebPFree(pixels);
                throw;
            }
        }
        WebPFree(pixels);
        return sizeMatches;
    }
    if (!factory) return false;
    return factory->Decode(bytes, width, height, bgra);
}

}  // namespace ksv::agent
