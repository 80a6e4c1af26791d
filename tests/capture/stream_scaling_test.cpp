#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "capture/frame_scaling.h"
#include "capture/stream_size.h"

namespace ksv::agent {
namespace {

struct StreamSizeCase {
    int srcWidth, srcHeight, maxWidth, maxHeight;
    QualityPreset preset;
    int width, height;
};

TEST(ComputeStreamSize, FollowsViewportPresetAndLimits) {
    const StreamSizeCase cases[] = {
        {1920, 1080, 0, 0, QualityPreset::High, 1920, 1080},
        {1920, 1080, 0, 0, QualityPreset::Balanced, 1680, 944},
        {1920, 1080, 0, 0, QualityPreset::DataSaver, 1440, 810},
        {1920, 1080, 1280, 0, QualityPreset::DataSaver, 1440, 810},  // one side unset: no limit
        {1920, 1080, 1280, 720, QualityPreset::High, 1320, 742},      // rounds up past the viewport
        {1920, 1080, 1920, 1080, QualityPreset::High, 1920, 1080},
        {1920, 1080, 1920, 1080, QualityPreset::Balanced, 1680, 944},
        {1920, 1080, 1920, 1080, QualityPreset::DataSaver, 1440, 810},
        {1920, 1080, 3840, 2160, QualityPreset::Balanced, 1680, 944}, // never enlarges
        {3840, 2160, 640, 360, QualityPreset::High, 1200, 674},       // lowest scale 5/16
        {800, 600, 0, 0, QualityPreset::DataSaver, 640, 480},
        {700, 500, 0, 0, QualityPreset::DataSaver, 640, 456},
        {640, 480, 0, 0, QualityPreset::DataSaver, 640, 480},
        {1001, 700, 0, 0, QualityPreset::High, 1001, 700},  // the even height would not shrink
        {0, 1080, 0, 0, QualityPreset::DataSaver, 0, 1080},
        {-5, 0, 0, 0, QualityPreset::High, -5, 0},
        {1920, 1080, 0, 0, static_cast<QualityPreset>(7), 1920, 1080},  // unknown preset: High
    };
    for (const StreamSizeCase& c : cases) {
        const StreamSize size = ComputeStreamSize(c.srcWidth, c.srcHeight, c.maxWidth, c.maxHeight, c.preset);
        EXPECT_EQ(size.width, c.width) << c.srcWidth << "x" << c.srcHeight << " in " << c.maxWidth << "x"
                                       << c.maxHeight << " preset " << static_cast<int>(c.preset);
        EXPECT_EQ(size.height, c.height) << c.srcWidth << "x" << c.srcHeight << " in " << c.maxWidth << "x"
                                         << c.maxHeight << " preset " << static_cast<int>(c.preset);
    }
}

TEST(RoundHalfEven, TiesGoToTheEvenNeighbour) {
    EXPECT_EQ(RoundHalfEven(742.5), 742.0);
    EXPECT_EQ(RoundHalfEven(743.5), 744.0);
    EXPECT_EQ(RoundHalfEven(-2.5), -2.0);
    EXPECT_EQ(RoundHalfEven(-1.5), -2.0);
    EXPECT_EQ(RoundHalfEven(2.4999), 2.0);
    EXPECT_EQ(RoundHalfEven(2.5001), 3.0);
}

std::vector<uint8_t> RandomFrame(int width, int height, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 4);
    for (uint8_t& byte : frame) byte = static_cast<uint8_t>(random());
    return frame;
}

// The box average written out plainly, one block at a time.
std::vector<uint8_t> ReferenceScale(const std::vector<uint8_t>& src, int sw, int sh, int dw, int dh, bool gray) {
    std::vector<uint8_t> out(static_cast<size_t>(dw) * dh * 4);
    for (int y = 0; y < dh; ++y) {
        const int64_t y0 = int64_t{y} * sh / dh;
        const int64_t y1 = std::max(int64_t{y + 1} * sh / dh, y0 + 1);
        for (int x = 0; x < dw; ++x) {
            const int64_t x0 = int64_t{x} * sw / dw;
            const int64_t x1 = std::max(int64_t{x + 1} * sw / dw, x0 + 1);
            uint64_t sum[3] = {0, 0, 0};
            for (int64_t sy = y0; sy < y1; ++sy) {
                for (int64_t sx = x0; sx < x1; ++sx) {
                    for (int c = 0; c < 3; ++c) sum[c] += src[static_cast<size_t>((sy * sw + sx) * 4 + c)];
                }
            }
            const uint64_t count = static_cast<uint64_t>((x1 - x0) * (y1 - y0));
            uint8_t* p = &out[(static_cast<size_t>(y) * dw + x) * 4];
            for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(sum[c] / count);
            if (gray) {
                const uint8_t luma = static_cast<uint8_t>((77 * p[2] + 150 * p[1] + 29 * p[0]) >> 8);
                p[0] = p[1] = p[2] = luma;
            }
            p[3] = 255;
        }
    }
    return out;
}

struct ScaleCase {
    int srcWidth, srcHeight, dstWidth, dstHeight;
};

TEST(ScaleFrame, EveryPathMatchesThePlainBoxAverage) {
    const ScaleCase cases[] = {
        {64, 48, 32, 24},      // exact half
        {2, 2, 1, 1},
        {97, 61, 85, 53},      // below 2 in both axes
        {3, 1, 2, 1},
        {1920, 1080, 1680, 944},
        {1920, 1080, 1440, 810},
        {1100, 7, 600, 6},     // wide enough for several column chunks
        {64, 48, 64, 20},      // one axis unchanged, the other by more than 2
        {64, 48, 21, 48},
        {64, 48, 32, 30},      // exact half in one axis only
        {100, 90, 7, 3},       // large blocks
        {37, 29, 1, 1},
        {17, 5, 16, 2},        // below 2 in one axis, above in the other
        // Exact half with whole groups of 16 source columns, with a few
        // columns left over, and too narrow for a group.
        {32, 6, 16, 3},
        {34, 10, 17, 5},
        {46, 6, 23, 3},
        {14, 4, 7, 2},
        // Column-table widths that leave 1, 2 or 3 pixels after the last
        // four, and a second chunk of 5.
        {9, 4, 5, 3},
        {6, 3, 5, 2},
        {11, 5, 7, 3},
        {1031, 9, 517, 7},
        // Equal sizes: gray per pixel, colour copied unchanged.
        {7, 3, 7, 3},
        {13, 1, 13, 1},
        {16, 2, 16, 2},
    };
    std::vector<ScaleCase> all(std::begin(cases), std::end(cases));
    // Widths of k/16 of a multiple of 16 repeat their columns every 16 pixels.
    for (int k = 9; k <= 16; ++k) all.push_back({64, 50, 4 * k, 30 + k});
    all.push_back({48, 20, 39, 11});  // 13/16 of 48
    all.push_back({16, 3, 15, 2});    // a single group, odd k
    uint32_t seed = 1;
    for (const ScaleCase& c : all) {
        const std::vector<uint8_t> src = RandomFrame(c.srcWidth, c.srcHeight, seed++);
        for (bool gray : {false, true}) {
            std::vector<uint8_t> dst(static_cast<size_t>(c.dstWidth) * c.dstHeight * 4, 0xCD);
            ASSERT_TRUE(ScaleFrame(src, c.srcWidth, c.srcHeight, dst, c.dstWidth, c.dstHeight, gray));
            const bool copies = !gray && c.dstWidth == c.srcWidth && c.dstHeight == c.srcHeight;
            EXPECT_EQ(dst, copies ? src : ReferenceScale(src, c.srcWidth, c.srcHeight, c.dstWidth, c.dstHeight, gray))
                << c.srcWidth << "x" << c.srcHeight << " to " << c.dstWidth << "x" << c.dstHeight
                << (gray ? " gray" : "");
        }
    }
}

TEST(ScaleFrame, ExtremeChannelValuesDoNotSpillAcrossChannels) {
    // All-white and alternating black/white frames exercise the packed sums at
    // their largest values on every path.
    const ScaleCase cases[] = {
        {8, 8, 4, 4}, {8, 8, 5, 7}, {8, 8, 3, 2},
        {32, 8, 16, 4},  // exact half in whole groups
        {32, 8, 28, 5},  // 14/16 in groups
        {32, 8, 27, 5},  // from the column table
    };
    for (const ScaleCase& c : cases) {
        std::vector<uint8_t> src(static_cast<size_t>(c.srcWidth) * c.srcHeight * 4, 0xFF);
        for (size_t i = 0; i < src.size(); i += 8) src[i] = src[i + 1] = src[i + 2] = src[i + 3] = 0;
        for (bool gray : {false, true}) {
            std::vector<uint8_t> dst(static_cast<size_t>(c.dstWidth) * c.dstHeight * 4);
            ASSERT_TRUE(ScaleFrame(src, c.srcWidth, c.srcHeight, dst, c.dstWidth, c.dstHeight, gray));
            EXPECT_EQ(dst, ReferenceScale(src, c.srcWidth, c.srcHeight, c.dstWidth, c.dstHeight, gray))
                << c.srcWidth << "x" << c.srcHeight << " to " << c.dstWidth << "x" << c.dstHeight;
        }
    }
}

TEST(ScaleFrame, HalvesTheBlueChannelOfTheSmallExample) {
    std::vector<uint8_t> src(4 * 2 * 4, 0);
    for (int i = 0; i < 8; ++i) {
        src[i * 4] = static_cast<uint8_t>(i);
        src[i * 4 + 3] = 9;  // source alpha is ignored
    }
    std::vector<uint8_t> dst(2 * 4);
    ASSERT_TRUE(ScaleFrame(src, 4, 2, dst, 2, 1, false));
    EXPECT_EQ(dst, (std::vector<uint8_t>{2, 0, 0, 255, 4, 0, 0, 255}));
}

TEST(ScaleFrame, EqualSizeCopiesOrGraysEachPixel) {
    // Red, green, blue, white, each with its own alpha.
    const std::vector<uint8_t> src = {0, 0, 255, 10, 0, 255, 0, 20, 255, 0, 0, 30, 255, 255, 255, 40};
    std::vector<uint8_t> dst(src.size());
    ASSERT_TRUE(ScaleFrame(src, 2, 2, dst, 2, 2, false));
    EXPECT_EQ(dst, src);
    ASSERT_TRUE(ScaleFrame(src, 2, 2, dst, 2, 2, true));
    EXPECT_EQ(dst, (std::vector<uint8_t>{76, 76, 76, 255, 149, 149, 149, 255, 28, 28, 28, 255, 255, 255, 255, 255}));
}

TEST(ScaleFrame, RejectsBadSizesAndShortBuffersWithoutWriting) {
    const std::vector<uint8_t> src = RandomFrame(8, 6, 99);
    struct Bad {
        int srcWidth, srcHeight, dstWidth, dstHeight;
        size_t srcBytes;
    } cases[] = {
        {8, 6, 0, 0, src.size()},
        {8, 6, 4, 0, src.size()},
        {8, 6, 9, 3, src.size()},   // wider than the source
        {8, 6, 4, 7, src.size()},   // taller than the source
        {0, 6, 0, 3, src.size()},
        {8, 6, 4, 3, src.size() - 1},
        {8, -6, 4, 3, src.size()},
    };
    for (const Bad& c : cases) {
        std::vector<uint8_t> dst(16 * 16 * 4, 0xAB);
        EXPECT_FALSE(ScaleFrame(std::span(src.data(), c.srcBytes), c.srcWidth, c.srcHeight, dst, c.dstWidth,
                                c.dstHeight, false));
        EXPECT_EQ(dst, std::vector<uint8_t>(16 * 16 * 4, 0xAB));
    }
    std::vector<uint8_t> shortDst(4 * 3 * 4 - 1, 0xAB);
    EXPECT_FALSE(ScaleFrame(src, 8, 6, shortDst, 4, 3, false));
    EXPECT_EQ(shortDst, std::vector<uint8_t>(4 * 3 * 4 - 1, 0xAB));
    // Sizes whose byte count overflows 64-bit signed arithmetic are just too big.
    std::vector<uint8_t> dst(16);
    EXPECT_FALSE(ScaleFrame(src, INT32_MAX, INT32_MAX, dst, 2, 2, false));
}

}  // namespace
}  // namespace ksv::agent
