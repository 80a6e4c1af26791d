// Every tile the encoder produces, decoded the way a viewer would and pasted
// into the viewer's picture: lossless tiles must give the exact pixels,
// photographic ones must stay above a quality floor.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/tile_images.h"
#include "tiles/deflate.h"
#include "tiles/inflate.h"
#include "tiles/palette_tile.h"
#include "tiles/tile_encoder.h"
#include "tiles/wic_image_codec.h"

namespace ksv::agent {
namespace {

using ksv::testing::CropRect;
using ksv::testing::FillRect;
using ksv::testing::PaintRect;
using ksv::testing::PhotoImage;
using ksv::testing::Psnr;

// Quality floors (dB) for this test's content: at the normal quality 90 JPEG
// and WebP stay above 30 even on the noisy tiles; at the coarse quality 30
// above 20. A wrong channel order, stride or tile position falls far below.
constexpr double kNormalFloorDb = 30.0;
constexpr double kCoarseFloorDb = 20.0;

// A desktop-like screen in bands one tile row high, so that each tile holds
// one kind of content: a window with two-colour "text", two rows of photo, a
// smooth gradient beside sparse noise (many colours that still compress
// well), and a flat background. seed changes every band.
std::vector<uint8_t> Desktop(int width, int height, int unit, uint32_t seed, bool gray) {
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 4);
    FillRect(frame, width, 0, 0, width, height, 0xFF3A6EA5 + seed);
    FillRect(frame, width, 0, 0, width, unit, 0xFFF0F0F0 - seed);
    for (int y = 4; y + 6 < unit; y += 9) {
        for (int x = 2; x + 2 < width; x += 3) {
            if ((x * 7 + y * 13 + static_cast<int>(seed)) % 5 < 2) FillRect(frame, width, x, y, 2, 6, 0xFF000000);
        }
    }
    PaintRect(frame, width, 0, unit, width, 2 * unit, PhotoImage(width, 2 * unit, seed));
    for (int y = 3 * unit; y < 4 * unit; ++y) {
        for (int x = 0; x < 600; ++x) {
            const uint32_t b = static_cast<uint32_t>(x + seed) & 0xFF, g = static_cast<uint32_t>(y / 8 * 9) & 0xFF;
            FillRect(frame, width, x, y, 1, 1, 0xFF000000 | static_cast<uint32_t>(x / 256 * 60) << 16 | g << 8 | b);
        }
    }
    const auto noise = ksv::testing::NoiseImage(width - 600, 5, seed);
    PaintRect(frame, width, 600, 3 * unit + 1, width - 600, 5, noise);
    if (gray) {
        for (size_t i = 0; i < frame.size(); i += 4) {
            const uint8_t g = static_cast<uint8_t>((frame[i] + 2 * frame[i + 1] + frame[i + 2]) / 4);
            frame[i] = frame[i + 1] = frame[i + 2] = g;
        }
    }
    return frame;
}

// The viewer's side: decodes tiles into its picture and remembers how each
// grid tile was last coded.
class Viewer {
public:
    Viewer(const TileGrid& grid, WicImageCodec& codec)
        : grid_(grid), codec_(codec), picture_(static_cast<size_t>(grid.width) * grid.height * 4),
          floorDb_(static_cast<size_t>(grid.cols) * grid.rows, -1) {}

    void Apply(const EncodedFrame& frame, double floorDb) {
        int lossless = 0;
        for (const EncodedTile& tile : frame.tiles) {
            std::vector<uint8_t> pixels;
            bool ok = false;
            switch (tile.kind) {
                case TileKind::Palette:
                    ok = DecodePaletteTile(tile.payload, tile.width, tile.height, pixels);
                    break;
                case TileKind::Zlib:
                    ok = ZlibDecompress(tile.payload, pixels, static_cast<size_t>(tile.width) * tile.height * 4) &&
                         pixels.size() == static_cast<size_t>(tile.width) * tile.height * 4;
                    break;
                case TileKind::Jpeg:
                case TileKind::Webp:
                    ok = codec_.Decode(tile.payload, tile.width, tile.height, pixels);
                    break;
            }
            ASSERT_TRUE(ok) << "tile " << tile.index << " of kind " << static_cast<int>(tile.kind);
            const TileRect r = grid_.TileAt(tile.index);
            ASSERT_EQ(tile.x, r.x);
            ASSERT_EQ(tile.y, r.y);
            ASSERT_EQ(tile.width, r.width);
            ASSERT_EQ(tile.height, r.height);
            PaintRect(picture_, grid_.width, r.x, r.y, r.width, r.height, pixels);
            const bool exact = IsLossless(tile.kind);
            lossless += exact;
            floorDb_[static_cast<size_t>(tile.index)] = exact ? INFINITY : floorDb;
            ++kinds_[static_cast<int>(tile.kind)];
        }
        EXPECT_EQ(frame.losslessTiles, lossless);
    }

    // Every tile of the picture against the screen.
    void Check(const std::vector<uint8_t>& screen) const {
        for (int i = 0; i < grid_.cols * grid_.rows; ++i) {
            const TileRect r = grid_.TileAt(i);
            const double floorDb = floorDb_[static_cast<size_t>(i)];
            ASSERT_GE(floorDb, 0) << "tile " << i << " never sent";
            const auto expected = CropRect(screen, grid_.width, r.x, r.y, r.width, r.height);
            const auto actual = CropRect(picture_, grid_.width, r.x, r.y, r.width, r.height);
            if (std::isinf(floorDb)) {
                ASSERT_EQ(actual, expected) << "lossless tile " << i;
            } else {
                ASSERT_GE(Psnr(expected, actual), floorDb) << "photographic tile " << i;
            }
        }
    }

    int Count(TileKind kind) const { return kinds_[static_cast<int>(kind)]; }

private:
    const TileGrid& grid_;
    WicImageCodec& codec_;
    std::vector<uint8_t> picture_;
    std::vector<double> floorDb_;
    int kinds_[5] = {};
};

struct Mode {
    const char* name;
    int strips;
    bool webp;
    bool gray;
};

class TileRoundTripTest : public ::testing::TestWithParam<Mode> {};

TEST_P(TileRoundTripTest, ViewerPictureFollowsTheScreen) {
    const Mode mode = GetParam();
    constexpr int kWidth = 1000, kHeight = 300;  // partial last column and row
    WicImageCodec codec;
    ASSERT_TRUE(codec.HasFactory());
    TileOptions options;
    options.strips = mode.strips;
    TileEncoder encoder(kWidth, kHeight, &codec, options);
    encoder.SetUseWebp(mode.webp);
    encoder.SetGrayscale(mode.gray);
    Viewer viewer(encoder.Grid(), codec);

    const int unit = encoder.Grid().tileHeight;
    std::vector<uint8_t> screen = Desktop(kWidth, kHeight, unit, 1, mode.gray);
    const EncodedFrame key = encoder.EncodeFrame(screen);
    ASSERT_TRUE(key.keyframe);
    viewer.Apply(key, kNormalFloorDb);
    viewer.Check(screen);

    // Much of the screen changes: a coarse frame where a codec allows it.
    std::vector<uint8_t> moved = Desktop(kWidth, kHeight, unit, 2, mode.gray);
    const EncodedFrame busy = encoder.EncodeFrame(moved);
    ASSERT_TRUE(busy.coarse);
    viewer.Apply(busy, busy.coarse ? kCoarseFloorDb : kNormalFloorDb);
    viewer.Check(moved);

    {
        ASSERT_TRUE(encoder.HasCoarseTiles());
        encoder.RequestCoarseRefine();
        const EncodedFrame refined = encoder.EncodeFrame(moved);
        EXPECT_FALSE(refined.coarse);
        viewer.Apply(refined, kNormalFloorDb);
        viewer.Check(moved);
    }
    for (int pass = 0; pass < 100 && encoder.HasRefinableTiles(); ++pass) {
        encoder.RequestLosslessRefine();
        const EncodedFrame refine = encoder.EncodeFrame(moved);
        ASSERT_TRUE(refine.losslessRefine);
        viewer.Apply(refine, kNormalFloorDb);
    }
    viewer.Check(moved);
    EXPECT_EQ(encoder.EncodeFrame(moved).tileCount, 0);

    // The screen really exercised the kinds this mode can produce.
    EXPECT_GT(viewer.Count(TileKind::Palette), 0);
    EXPECT_GT(viewer.Count(mode.webp ? TileKind::Webp : TileKind::Jpeg), 0);
    if (mode.strips == 0 && !mode.gray) {
        EXPECT_GT(viewer.Count(TileKind::Zlib), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, TileRoundTripTest,
                         ::testing::Values(Mode{"squares", 0, false, false}, Mode{"webp", 0, true, false},
                                           Mode{"strips", 7, false, false}, Mode{"grayscale", 0, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ksv::agent
