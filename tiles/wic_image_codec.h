// The photographic tile codec: JPEG through the platform's JPEG library
// (platform/jpeg_codec.h, libjpeg-turbo on Linux) and lossy WebP through
// libwebp. Made once per session or self-test run; used by one thread.
#pragma once

#include <memory>

#include "platform/jpeg_codec.h"
#include "tiles/tile_image_codec.h"

namespace ksv::agent {

class WicImageCodec final : public TileImageCodec {
public:
    // Opens a JPEG coder; without one the codec still codes WebP and logs
    // one warning. Never throws for a missing library.
    WicImageCodec();
    ~WicImageCodec() override;
    WicImageCodec(const WicImageCodec&) = delete;
    WicImageCodec& operator=(const WicImageCodec&) = delete;

    // A JPEG coder is there: photographic tiles can be sent.
    bool HasFactory() const;

    std::vector<uint8_t> EncodeJpeg(std::span<const uint8_t> bgra, int width, int height, int quality) override;
    bool Decode(std::span<const uint8_t> bytes, int width, int height, std::vector<uint8_t>& bgra) override;
    std::optional<std::vector<uint8_t>> EncodeWebp(std::span<const uint8_t> bgra, int width, int height,
                                                   int quality) override;

private:
    // The imaging factory of this platform: the JPEG coder, null when the
    // library could not make one.
    std::unique_ptr<platform::JpegCodec> factory;
};

}  // namespace ksv::agent
