// Which kind a changed tile gets: the palette limits, the lossless probe with
// its estimate, budget, WebP hint and cool-down, and the photographic codec
// choice with its fallbacks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/fake_tile_image_codec.h"
#include "tests/support/tile_images.h"
#include "tiles/deflate.h"
#include "tiles/inflate.h"
#include "tiles/lossless_budget.h"
#include "tiles/palette_tile.h"
#include "tiles/tile_encoder.h"

namespace ksv::agent {
namespace {

using ksv::testing::FakeTileImageCodec;
using ksv::testing::FillRect;
using ksv::testing::ImageWithColors;
using ksv::testing::NoiseImage;
using ksv::testing::PaintRect;

// A 64 x 64 tile whose rows for which noisy(row) holds are random pixels and
// whose other rows are one flat colour: which rows the probe's estimate
// samples (0, 8, ..., 56) then decides what the estimate sees.
std::vector<uint8_t> RowNoiseTile(const std::function<bool(int)>& noisy, uint32_t seed = 1) {
    std::vector<uint8_t> tile = NoiseImage(64, 64, seed);
    for (int row = 0; row < 64; ++row) {
        if (!noisy(row)) FillRect(tile, 64, 0, row, 64, 1, 0xFF405060);
    }
    return tile;
}

bool SampledRow(int row) { return row % 8 == 0; }

TEST(LosslessBudgetTest, Thresholds) {
    // 64 x 64 tile, budget 3: 1536 bytes are 12288 bits, exactly 3 bpp.
    EXPECT_TRUE(FitsBitsPerPixel(1536, 64, 64, 3));
    EXPECT_FALSE(FitsBitsPerPixel(1537, 64, 64, 3));
    // The WebP hint at 3 x 3 bpp: up to 4608 bytes.
    EXPECT_TRUE(FitsBitsPerPixel(4608, 64, 64, 9));
    EXPECT_FALSE(FitsBitsPerPixel(4609, 64, 64, 9));
    EXPECT_TRUE(FitsBitsPerPixel(0, 64, 64, 0));
    EXPECT_FALSE(FitsBitsPerPixel(1, 64, 64, 0));
    // Products beyond 32 bits: a 65536 x 65536 tile (2^32 pixels) and a
    // 1-bit budget over 2^31 pixels.
    EXPECT_TRUE(FitsBitsPerPixel(1000, 65536, 65536, 3));
    EXPECT_TRUE(FitsBitsPerPixel(size_t{1} << 30, 46341, 46341, 8));
    EXPECT_FALSE(FitsBitsPerPixel(size_t{1} << 32, 65536, 65536, 7));

    // Estimate: 8 sampled rows of 64 pixels; 768 bytes give exactly 12 bpp.
    EXPECT_EQ(ProbeEstimateBitsPerPixel(768, 8, 64), 12);
    EXPECT_EQ(ProbeEstimateBitsPerPixel(769, 8, 64), 13);
    EXPECT_EQ(ProbeEstimateBitsPerPixel(1, 8, 64), 1);
    EXPECT_EQ(ProbeEstimateBitsPerPixel(1000, 2, 1920), 3);

    struct Rows {
        int height, step, sampled;
    };
    for (const Rows& r : {Rows{64, 8, 8}, Rows{15, 8, 0}, Rows{16, 8, 2}, Rows{17, 8, 3}, Rows{64, 1, 0},
                          Rows{64, 0, 0}, Rows{64, -5, 0}, Rows{1080, 8, 135}, Rows{2, 1000000000, 0}}) {
        EXPECT_EQ(ProbeSampledRows(r.height, r.step), r.sampled) << r.height << " rows, step " << r.step;
    }
}

// One 64 x 64 tile coded in a keyframe (a normal frame: the probe may run).
struct OneTile {
    explicit OneTile(TileOptions options = {}, bool withCodec = true)
        : encoder(64, 64, withCodec ? &codec : nullptr, options) {}
    EncodedTile Code(const std::vector<uint8_t>& tile) {
        codec.calls.clear();
        EncodedFrame frame = encoder.EncodeFrame(tile);
        EXPECT_EQ(frame.tileCount, 1);
        return frame.tiles.empty() ? EncodedTile{} : std::move(frame.tiles[0]);
    }
    std::string Calls() const {
        std::string formats;
        for (const auto& call : codec.calls) formats += call.format;
        return formats;
    }
    FakeTileImageCodec codec;
    TileEncoder encoder;
};

TEST(TileKindTest, PaletteLimits) {
    struct Case {
        const char* name;
        int colors;
        int paletteColors;
        bool probe;
        bool withCodec;
        TileKind kind;
    };
    for (const Case& c : {
             Case{"200 colours", 200, 256, true, true, TileKind::Palette},
             Case{"200 colours, no codec", 200, 256, true, false, TileKind::Palette},
             Case{"256 colours", 256, 256, false, true, TileKind::Palette},
             Case{"257 colours", 257, 256, false, true, TileKind::Jpeg},
             Case{"257 colours, no codec", 257, 256, true, false, TileKind::Zlib},
             Case{"16 of 16", 16, 16, false, true, TileKind::Palette},
             Case{"17 of 16", 17, 16, false, true, TileKind::Jpeg},
             Case{"one colour, limit clamped up to 1", 1, -3, false, true, TileKind::Palette},
         }) {
        SCOPED_TRACE(c.name);
        TileOptions options;
        options.paletteColors = c.paletteColors;
        OneTile one(options, c.withCodec);
        one.encoder.SetProbeEnabled(c.probe);
        const std::vector<uint8_t> pixels = ImageWithColors(64, 64, c.colors);
        const EncodedTile tile = one.Code(pixels);
        EXPECT_EQ(tile.kind, c.kind);
        if (c.kind == TileKind::Palette || c.kind == TileKind::Zlib) {
            std::vector<uint8_t> decoded;
            if (c.kind == TileKind::Palette) {
                ASSERT_TRUE(DecodePaletteTile(tile.payload, 64, 64, decoded));
            } else {
                ASSERT_TRUE(ZlibDecompress(tile.payload, decoded, 64 * 64 * 4));
            }
            EXPECT_EQ(decoded, pixels);
            EXPECT_TRUE(one.codec.calls.empty());
        }
    }
}

TEST(TileKindTest, GrayscaleLimitIs32GreyLevels) {
    auto greyRows = [](int levels) {
        std::vector<uint8_t> tile(64 * 64 * 4);
        for (int row = 0; row < 64; ++row) {
            const uint32_t v = static_cast<uint32_t>(row % levels * 5);
            FillRect(tile, 64, 0, row, 64, 1, 0xFF000000 | v << 16 | v << 8 | v);
        }
        return tile;
    };
    OneTile one;
    one.encoder.SetGrayscale(true);
    EXPECT_EQ(one.Code(greyRows(32)).kind, TileKind::Palette);

    // 40 levels are over the grayscale limit, so the probe runs; its full
    // attempt is a palette tile of 40 entries keyed by the first byte.
    OneTile probed;
    probed.encoder.SetGrayscale(true);
    const EncodedTile tile = probed.Code(greyRows(40));
    EXPECT_EQ(tile.kind, TileKind::Palette);
    std::vector<uint8_t> record;
    ASSERT_TRUE(ZlibDecompress(tile.payload, record, 0));
    EXPECT_EQ(record[0] + 256 * record[1], 40);

    OneTile unprobed;
    unprobed.encoder.SetGrayscale(true);
    unprobed.encoder.SetProbeEnabled(false);
    EXPECT_EQ(unprobed.Code(greyRows(40)).kind, TileKind::Jpeg);
}

TEST(TileKindTest, LosslessProbe) {
    struct Case {
        const char* name;
        std::function<bool(int)> noisy;
        int budget, estimateFactor, rowStep;
        // The scenario, checked against this compressor before the decision.
        bool estimatePasses, fullFits, hintFits;
        TileKind kind;
        const char* calls;
    };
    const auto rows1to6 = [](int row) { return row >= 1 && row <= 6; };
    const auto twelveUnsampled = [](int row) { return !SampledRow(row) && row < 14; };
    const auto fortyUnsampled = [](int row) { return !SampledRow(row) && row < 46; };
    for (const Case& c : {
             Case{"compressible", rows1to6, 3, 4, 8, true, true, true, TileKind::Zlib, ""},
             Case{"noisy sampled rows fail the estimate", SampledRow, 4, 4, 8, false, true, true, TileKind::Jpeg,
                  "J"},
             Case{"a looser estimate lets them through", SampledRow, 4, 8, 8, true, true, true, TileKind::Zlib, ""},
             Case{"no estimate with row step 1", SampledRow, 4, 4, 1, true, true, true, TileKind::Zlib, ""},
             Case{"near miss tries WebP", twelveUnsampled, 3, 4, 8, true, false, true, TileKind::Webp, "W"},
             Case{"far miss goes JPEG", fortyUnsampled, 3, 4, 8, true, false, false, TileKind::Jpeg, "J"},
             Case{"budget 0 skips the probe", rows1to6, 0, 4, 8, true, true, true, TileKind::Jpeg, "J"},
         }) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> pixels = RowNoiseTile(c.noisy);
        const int sampled = ProbeSampledRows(64, c.rowStep);
        if (sampled > 0 && c.budget > 0) {
            std::vector<uint8_t> rows;
            for (int k = 0; k < sampled; ++k) {
                rows.insert(rows.end(), pixels.begin() + k * c.rowStep * 256, pixels.begin() + (k * c.rowStep + 1) * 256);
            }
            const int estimate = ProbeEstimateBitsPerPixel(ZlibCompress(rows).size(), sampled, 64);
            ASSERT_EQ(estimate <= c.budget * c.estimateFactor, c.estimatePasses) << "estimate " << estimate;
        }
        const size_t full = ZlibCompress(pixels).size();
        if (c.budget > 0) {
            ASSERT_EQ(FitsBitsPerPixel(full, 64, 64, c.budget), c.fullFits) << "full " << full;
            ASSERT_EQ(FitsBitsPerPixel(full, 64, 64, c.budget * 3), c.hintFits) << "full " << full;
        }

        TileOptions options;
        options.losslessBudget = c.budget;
        options.probeEstimateFactor = c.estimateFactor;
        options.probeRowStep = c.rowStep;
        OneTile one(options);
        const EncodedTile tile = one.Code(pixels);
        EXPECT_EQ(tile.kind, c.kind);
        EXPECT_EQ(one.Calls(), c.calls);
        if (c.kind == TileKind::Zlib) {
            std::vector<uint8_t> decoded;
            ASSERT_TRUE(ZlibDecompress(tile.payload, decoded, 0));
            EXPECT_EQ(decoded, pixels);
        }
    }
}

TEST(TileKindTest, ProbeSwitchesAndNoCodec) {
    // More than 256 colours, and lossless it fits the default budget.
    const std::vector<uint8_t> compressible = RowNoiseTile([](int row) { return row >= 1 && row <= 6; });
    OneTile disabled;
    disabled.encoder.SetProbeEnabled(false);
    EXPECT_EQ(disabled.Code(compressible).kind, TileKind::Jpeg);

    OneTile budgetOff;
    budgetOff.encoder.SetQuality(90, 256, 0);
    EXPECT_EQ(budgetOff.Code(compressible).kind, TileKind::Jpeg);
    budgetOff.encoder.SetQuality(90, 256, -1);  // leaves the budget at 0
    EXPECT_EQ(budgetOff.Code(RowNoiseTile([](int row) { return row >= 2 && row <= 7; })).kind, TileKind::Jpeg);
    budgetOff.encoder.SetQuality(90, 256, 1000);  // 32 bits per pixel: anything fits
    EXPECT_EQ(budgetOff.Code(NoiseImage(64, 64, 8)).kind, TileKind::Zlib);

    OneTile noCodec({}, false);
    const std::vector<uint8_t> noise = NoiseImage(64, 64);
    const EncodedTile tile = noCodec.Code(noise);
    EXPECT_EQ(tile.kind, TileKind::Zlib);
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(ZlibDecompress(tile.payload, decoded, 0));
    EXPECT_EQ(decoded, noise);
}

TEST(TileKindTest, PhotographicChoiceAndFallbacks) {
    const std::vector<uint8_t> noise = NoiseImage(64, 64);
    struct Case {
        const char* name;
        bool useWebp, webpFails, jpegFails;
        TileKind kind;
        const char* calls;
    };
    for (const Case& c : {
             Case{"JPEG by default", false, false, false, TileKind::Jpeg, "J"},
             Case{"WebP preferred", true, false, false, TileKind::Webp, "W"},
             Case{"WebP fails: JPEG", true, true, false, TileKind::Jpeg, "WJ"},
             Case{"JPEG fails: lossless", false, false, true, TileKind::Zlib, "J"},
             Case{"both fail: lossless", true, true, true, TileKind::Zlib, "WJ"},
         }) {
        SCOPED_TRACE(c.name);
        OneTile one;
        one.encoder.SetUseWebp(c.useWebp);
        one.codec.webpFails = c.webpFails;
        one.codec.jpegFails = c.jpegFails;
        one.codec.calls.clear();
        EncodedFrame frame = one.encoder.EncodeFrame(noise);
        ASSERT_EQ(frame.tileCount, 1);
        EXPECT_EQ(frame.tiles[0].kind, c.kind);
        EXPECT_EQ(one.Calls(), c.calls);
        EXPECT_FALSE(frame.tiles[0].payload.empty());
        const bool lossless = c.kind == TileKind::Zlib;
        EXPECT_EQ(frame.losslessTiles, lossless ? 1 : 0);
        EXPECT_EQ(one.encoder.HasRefinableTiles(), !lossless);
        if (lossless) {
            std::vector<uint8_t> decoded;
            ASSERT_TRUE(ZlibDecompress(frame.tiles[0].payload, decoded, 0));
            EXPECT_EQ(decoded, noise);
        }
    }
}

// A grid of two tiles in which two changed tiles make a coarse frame and one
// does not, so that tile 0 can be coded in normal and in coarse frames.
class CooldownTest : public ::testing::Test {
protected:
    static TileOptions Options() {
        TileOptions options;
        options.coarseMinTiles = 2;
        options.coarseFraction = 0.0;
        return options;
    }
    CooldownTest() : encoder(128, 64, &codec, Options()), frame(128 * 64 * 4) {}

    // Codes one frame with `tile` as tile 0; coarse also changes tile 1.
    EncodedTile Code(const std::vector<uint8_t>& tile, bool coarse = false) {
        PaintRect(frame, 128, 0, 0, 64, 64, tile);
        if (coarse) FillRect(frame, 128, 64, 0, 64, 64, 0xFF000000 | ++flat);
        codec.calls.clear();
        EncodedFrame result = encoder.EncodeFrame(frame);
        EXPECT_EQ(result.coarse, coarse);
        EXPECT_EQ(result.tiles.at(0).index, 0);
        return std::move(result.tiles.at(0));
    }
    FakeTileImageCodec codec;
    TileEncoder encoder;
    std::vector<uint8_t> frame;
    uint32_t flat = 0;
};

TEST_F(CooldownTest, FailedProbeIsSkippedForTheNextSixtyCodings) {
    // Two different tiles that pass the probe on their own.
    const std::vector<uint8_t> a = RowNoiseTile([](int row) { return row >= 1 && row <= 6; }, 11);
    const std::vector<uint8_t> b = RowNoiseTile([](int row) { return row >= 9 && row <= 14; }, 12);
    ASSERT_EQ(Code(a).kind, TileKind::Zlib);
    ASSERT_EQ(Code(b).kind, TileKind::Zlib);

    ASSERT_EQ(Code(NoiseImage(64, 64, 5)).kind, TileKind::Jpeg);  // the probe fails
    // Coarse frames and palette codings do not count.
    for (int i = 0; i < 5; ++i) {
        const EncodedTile coarse = Code(i % 2 ? a : b, true);
        EXPECT_EQ(coarse.kind, TileKind::Jpeg);
        EXPECT_EQ(codec.calls.at(0).quality, 30);
    }
    for (int coding = 1; coding <= 60; ++coding) {
        ASSERT_EQ(Code(coding % 2 ? a : b).kind, TileKind::Jpeg) << "coding " << coding;
        if (coding % 20 == 0) {
            ASSERT_EQ(Code(ImageWithColors(64, 64, 3, coding)).kind, TileKind::Palette);
        }
    }
    EXPECT_EQ(Code(a).kind, TileKind::Zlib) << "the 61st coding probes again";
    // A probe that fits removes the cool-down: the next coding probes too.
    EXPECT_EQ(Code(b).kind, TileKind::Zlib);
}

TEST_F(CooldownTest, CoolDownSurvivesAKeyframe) {
    ASSERT_EQ(Code(NoiseImage(64, 64, 5)).kind, TileKind::Jpeg);
    encoder.RequestKeyframe();
    const std::vector<uint8_t> compressible = RowNoiseTile([](int row) { return row >= 1 && row <= 6; });
    PaintRect(frame, 128, 0, 0, 64, 64, compressible);
    const EncodedFrame key = encoder.EncodeFrame(frame);
    ASSERT_TRUE(key.keyframe);
    EXPECT_EQ(key.tiles.at(0).kind, TileKind::Jpeg) << "still cooling down";
}

TEST_F(CooldownTest, CoolDownOfZeroProbesEveryTime) {
    TileOptions options = Options();
    options.probeCooldown = 0;
    TileEncoder quick(128, 64, &codec, options);
    std::vector<uint8_t> pixels(128 * 64 * 4);
    PaintRect(pixels, 128, 0, 0, 64, 64, NoiseImage(64, 64, 5));
    ASSERT_EQ(quick.EncodeFrame(pixels).tiles.at(0).kind, TileKind::Jpeg);
    PaintRect(pixels, 128, 0, 0, 64, 64, RowNoiseTile([](int row) { return row >= 1 && row <= 6; }));
    EXPECT_EQ(quick.EncodeFrame(pixels).tiles.at(0).kind, TileKind::Zlib);
}

TEST_F(CooldownTest, CoarseFramesSendColourfulTilesPhotographicWithoutProbing) {
    Code(ImageWithColors(64, 64, 2));
    const std::vector<uint8_t> compressible = RowNoiseTile([](int row) { return row >= 1 && row <= 6; });
    ASSERT_EQ(Code(compressible).kind, TileKind::Zlib);
    Code(ImageWithColors(64, 64, 2));
    const EncodedTile coarse = Code(compressible, true);
    EXPECT_EQ(coarse.kind, TileKind::Jpeg);
    ASSERT_EQ(codec.calls.size(), 1u);
    EXPECT_EQ(codec.calls[0].quality, 30);
    // A 200-colour tile is a palette tile even in a coarse frame.
    EXPECT_EQ(Code(ImageWithColors(64, 64, 200), true).kind, TileKind::Palette);
}

}  // namespace
}  // namespace ksv::agent
