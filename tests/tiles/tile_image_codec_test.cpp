#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/sim/sim_jpeg_library.h"
#include "platform/status_codes.h"
#include "tests/support/tile_images.h"
#include "tests/support/wine.h"
#include "tiles/wic_image_codec.h"

namespace ksv::agent {
namespace {

using ksv::testing::Psnr;
using ksv::testing::PhotoImage;

bool IsWebpFile(const std::vector<uint8_t>& file) {
    return file.size() >= 12 && std::memcmp(file.data(), "RIFF", 4) == 0 && std::memcmp(file.data() + 8, "WEBP", 4) == 0;
}

// The quality floors are what these coders reach on smooth content with
// ease; a channel swap, a wrong stride or a lost quality setting falls far
// below them.
TEST(WicImageCodecTest, JpegAndWebpRoundTripWithinQualityFloor) {
    WicImageCodec codec;
    ASSERT_TRUE(codec.HasFactory());
    const auto tile = PhotoImage(64, 64);

    const auto jpeg = codec.EncodeJpeg(tile, 64, 64, 80);
    ASSERT_GE(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(codec.Decode(jpeg, 64, 64, decoded));
    ASSERT_EQ(decoded.size(), 16384u);
    EXPECT_GT(Psnr(tile, decoded), 32.0);
    for (size_t i = 3; i < decoded.size(); i += 4) ASSERT_EQ(decoded[i], 0xFF) << "alpha at pixel " << i / 4;

    const auto webp = codec.EncodeWebp(tile, 64, 64, 80);
    ASSERT_TRUE(webp.has_value());
    EXPECT_TRUE(IsWebpFile(*webp));
    ASSERT_TRUE(codec.Decode(*webp, 64, 64, decoded));
    ASSERT_EQ(decoded.size(), 16384u);
    EXPECT_GT(Psnr(tile, decoded), 30.0);
}

TEST(WicImageCodecTest, OddSizedTilesRoundTrip) {
    WicImageCodec codec;
    for (auto [width, height] : {std::pair{1, 1}, std::pair{22, 56}, std::pair{1920, 3}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const auto tile = PhotoImage(width, height, 5);
        std::vector<uint8_t> decoded;
        ASSERT_TRUE(codec.Decode(codec.EncodeJpeg(tile, width, height, 90), width, height, decoded));
        EXPECT_GT(Psnr(tile, decoded), 28.0);
        auto webp = codec.EncodeWebp(tile, width, height, 90);
        ASSERT_TRUE(webp.has_value());
        ASSERT_TRUE(codec.Decode(*webp, width, height, decoded));
        EXPECT_GT(Psnr(tile, decoded), 28.0);
    }
}

TEST(WicImageCodecTest, QualityIsClampedToOneThroughHundred) {
    WicImageCodec codec;
    const auto tile = PhotoImage(64, 64, 3);
    EXPECT_EQ(codec.EncodeJpeg(tile, 64, 64, 0), codec.EncodeJpeg(tile, 64, 64, 1));
    EXPECT_EQ(codec.EncodeJpeg(tile, 64, 64, 500), codec.EncodeJpeg(tile, 64, 64, 100));
    // Wine's JPEG encoder ignores the quality it is given.
    if (!ksv::test::RunningUnderWine()) {
        EXPECT_NE(codec.EncodeJpeg(tile, 64, 64, 1), codec.EncodeJpeg(tile, 64, 64, 100));
    }
    EXPECT_EQ(codec.EncodeWebp(tile, 64, 64, -7), codec.EncodeWebp(tile, 64, 64, 1));
    EXPECT_EQ(codec.EncodeWebp(tile, 64, 64, 500), codec.EncodeWebp(tile, 64, 64, 100));

    platform::sim::ScopedSimJpegLibrary library;
    WicImageCodec simulated;
    simulated.EncodeJpeg(tile, 64, 64, 0);
    simulated.EncodeJpeg(tile, 64, 64, 500);
    simulated.EncodeJpeg(tile, 64, 64, 90);
    const auto calls = library->EncodeCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].quality, 1);
    EXPECT_EQ(calls[1].quality, 100);
    EXPECT_EQ(calls[2].quality, 90);
}

TEST(WicImageCodecTest, BadInputGivesEmptyResults) {
    WicImageCodec codec;
    const auto tile = PhotoImage(64, 64);
    const std::span<const uint8_t> short_(tile.data(), tile.size() - 1);
    EXPECT_TRUE(codec.EncodeJpeg(short_, 64, 64, 80).empty());
    EXPECT_FALSE(codec.EncodeWebp(short_, 64, 64, 80).has_value());
    for (auto [width, height] : {std::pair{0, 64}, std::pair{64, 0}, std::pair{-1, 64}}) {
        EXPECT_TRUE(codec.EncodeJpeg(tile, width, height, 80).empty());
        EXPECT_FALSE(codec.EncodeWebp(tile, width, height, 80).has_value());
    }
    // A size whose byte count would wrap a 32-bit product must not pass the
    // length check.
    EXPECT_TRUE(codec.EncodeJpeg(tile, 65536, 65536, 80).empty());
    EXPECT_FALSE(codec.EncodeWebp(tile, 65536, 65536, 80).has_value());
}

TEST(WicImageCodecTest, DecodeRejectsWrongSizesAndBadData) {
    WicImageCodec codec;
    const auto tile = PhotoImage(64, 64);
    const auto webp = *codec.EncodeWebp(tile, 64, 64, 80);
    const auto jpeg = codec.EncodeJpeg(tile, 64, 64, 80);
    std::vector<uint8_t> out{1, 2, 3};

    EXPECT_FALSE(codec.Decode(webp, 63, 64, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(codec.Decode(webp, 64, 65, out));
    EXPECT_FALSE(codec.Decode({}, 64, 64, out));
    EXPECT_FALSE(codec.Decode(jpeg, 0, 64, out));
    // Larger than the image: the rectangle cannot be copied.
    EXPECT_FALSE(codec.Decode(jpeg, 65, 64, out));
    EXPECT_TRUE(out.empty());
    // A truncated file and a "RIFF" header too short for WebP both fail.
    EXPECT_FALSE(codec.Decode(std::span(jpeg).first(jpeg.size() / 2), 64, 64, out));
    const uint8_t riff[] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B'};
    EXPECT_FALSE(codec.Decode(riff, 1, 1, out));
    std::vector<uint8_t> brokenWebp = webp;
    brokenWebp.resize(20);
    EXPECT_FALSE(codec.Decode(brokenWebp, 64, 64, out));
    EXPECT_TRUE(out.empty());
}

TEST(WicImageCodecTest, JpegDecodeCopiesTheTopLeftRectangle) {
    WicImageCodec codec;
    const auto jpeg = codec.EncodeJpeg(PhotoImage(64, 64), 64, 64, 90);
    std::vector<uint8_t> whole, part;
    ASSERT_TRUE(codec.Decode(jpeg, 64, 64, whole));
    ASSERT_TRUE(codec.Decode(jpeg, 32, 16, part));
    ASSERT_EQ(part.size(), 32u * 16u * 4u);
    for (int row = 0; row < 16; ++row) {
        ASSERT_EQ(0, std::memcmp(part.data() + row * 128, whole.data() + row * 256, 128)) << "row " << row;
    }
}

TEST(WicImageCodecTest, WithoutJpegLibraryOnlyWebpWorks) {
    platform::sim::ScopedSimJpegLibrary library;
    library->SetUnavailable(platform::imaging::kClassNotRegistered);
    ::testing::internal::CaptureStdout();
    WicImageCodec codec;
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(log, ::testing::HasSubstr("WRN"));
    EXPECT_THAT(log, ::testing::HasSubstr("[codec] WIC is unavailable (0x80040154); photographic tiles will be sent "
                                          "losslessly instead"));

    EXPECT_FALSE(codec.HasFactory());
    const auto tile = PhotoImage(64, 64);
    EXPECT_TRUE(codec.EncodeJpeg(tile, 64, 64, 80).empty());
    const auto webp = codec.EncodeWebp(tile, 64, 64, 80);
    ASSERT_TRUE(webp.has_value());
    std::vector<uint8_t> decoded;
    EXPECT_TRUE(codec.Decode(*webp, 64, 64, decoded));
    const std::vector<uint8_t> notWebp(100, 0xFF);
    EXPECT_FALSE(codec.Decode(notWebp, 64, 64, decoded));
}

}  // namespace
}  // namespace ksv::agent
