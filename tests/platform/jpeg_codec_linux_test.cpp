// The machine's JPEG coder: baseline 4:2:0 files from BGRX input, decoding
// to BGRA with opaque alpha, one coder reused across sizes.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/jpeg_codec.h"
#include "tests/support/tile_images.h"

namespace ksv::platform {
namespace {

struct FrameHeader {
    bool baseline = false;
    int width = 0, height = 0;
    std::vector<uint8_t> sampling;  // H << 4 | V of each component
};

// Walks the marker segments up to the first start-of-frame marker.
FrameHeader ReadFrameHeader(const std::vector<uint8_t>& file) {
    FrameHeader header;
    size_t at = 2;
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        const uint8_t marker = file[at + 1];
        const size_t length = static_cast<size_t>(file[at + 2]) << 8 | file[at + 3];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            header.baseline = marker == 0xC0;
            const uint8_t* sof = file.data() + at + 4;
            header.height = sof[1] << 8 | sof[2];
            header.width = sof[3] << 8 | sof[4];
            for (int c = 0; c < sof[5]; ++c) header.sampling.push_back(sof[6 + 3 * c + 1]);
            return header;
        }
        at += 2 + length;
    }
    return header;
}

TEST(JpegCodecLinuxTest, BaselineFourTwoZeroAndAlphaIgnored) {
    uint32_t status = 1;
    auto codec = GetJpegLibrary().OpenCodec(status);
    ASSERT_NE(codec, nullptr);
    EXPECT_EQ(status, 0u);
    std::vector<uint8_t> image = ksv::testing::PhotoImage(70, 33);
    const std::vector<uint8_t> file = codec->Encode(image, 70, 33, 75);
    ASSERT_GE(file.size(), 4u);
    EXPECT_EQ(file[0], 0xFF);
    EXPECT_EQ(file[1], 0xD8);
    EXPECT_EQ(file[file.size() - 2], 0xFF);
    EXPECT_EQ(file[file.size() - 1], 0xD9);
    const FrameHeader header = ReadFrameHeader(file);
    EXPECT_TRUE(header.baseline);
    EXPECT_EQ(header.width, 70);
    EXPECT_EQ(header.height, 33);
    EXPECT_EQ(header.sampling, (std::vector<uint8_t>{0x22, 0x11, 0x11}));

    for (size_t i = 3; i < image.size(); i += 4) image[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(codec->Encode(image, 70, 33, 75), file) << "the fourth byte is not image data";

    std::vector<uint8_t> decoded;
    ASSERT_TRUE(codec->Decode(file, 70, 33, decoded));
    ASSERT_EQ(decoded.size(), 70u * 33u * 4u);
    for (size_t i = 3; i < decoded.size(); i += 4) ASSERT_EQ(decoded[i], 0xFF);
}

TEST(JpegCodecLinuxTest, OneCoderServesGrowingAndShrinkingSizes) {
    uint32_t status = 0;
    auto codec = GetJpegLibrary().OpenCodec(status);
    ASSERT_NE(codec, nullptr);
    for (auto [width, height] : {std::pair{8, 8}, std::pair{1920, 120}, std::pair{64, 64}, std::pair{3, 500}}) {
        const auto image = ksv::testing::PhotoImage(width, height, 2);
        const auto file = codec->Encode(image, width, height, 90);
        std::vector<uint8_t> decoded;
        ASSERT_TRUE(codec->Decode(file, width, height, decoded)) << width << "x" << height;
        EXPECT_GT(ksv::testing::Psnr(image, decoded), 28.0) << width << "x" << height;
    }
    // Quality reaches the library: lower quality, smaller file.
    const auto image = ksv::testing::PhotoImage(64, 64);
    EXPECT_LT(codec->Encode(image, 64, 64, 10).size(), codec->Encode(image, 64, 64, 95).size());
}

}  // namespace
}  // namespace ksv::platform
