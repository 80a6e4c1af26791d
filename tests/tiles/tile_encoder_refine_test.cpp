// The lossless refine: which photographic tiles a still screen re-sends
// losslessly, in what order, and within which budget.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/fake_tile_image_codec.h"
#include "tests/support/tile_images.h"
#include "tiles/deflate.h"
#include "tiles/inflate.h"
#include "tiles/lossless_budget.h"
#include "tiles/palette_tile.h"
#include "tiles/tile_encoder.h"

namespace ksv::agent {
namespace {

using ksv::testing::CropRect;
using ksv::testing::FakeTileImageCodec;
using ksv::testing::FillRect;
using ksv::testing::NoiseImage;
using ksv::testing::PaintRect;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Noise on every fourth row: the probe's sampled rows are all noise, so it
// goes photographic, yet lossless it costs about 6 to 7 bits per pixel and
// fits the refine budget of 8.
std::vector<uint8_t> RefinableTile(uint32_t seed) {
    std::vector<uint8_t> tile = NoiseImage(64, 64, seed);
    for (int row = 0; row < 64; ++row) {
        if (row % 4 != 0) FillRect(tile, 64, 0, row, 64, 1, 0xFF808080);
    }
    return tile;
}

std::vector<int32_t> Indices(const EncodedFrame& frame) {
    std::vector<int32_t> indices;
    for (const EncodedTile& tile : frame.tiles) indices.push_back(tile.index);
    return indices;
}

// A 512 x 384 grid (48 tiles, 8 across) on a flat screen.
class RefineTest : public ::testing::Test {
protected:
    void Start(TileOptions options = {}) {
        encoder = std::make_unique<TileEncoder>(512, 384, &codec, options);
        FillRect(frame, 512, 0, 0, 512, 384, 0xFF101010);
        encoder->EncodeFrame(frame);
    }
    void Paint(int index, const std::vector<uint8_t>& tile) {
        const TileRect r = encoder->Grid().TileAt(index);
        PaintRect(frame, 512, r.x, r.y, r.width, r.height, tile);
    }
    EncodedFrame Refine() {
        encoder->RequestLosslessRefine();
        return encoder->EncodeFrame(frame);
    }
    FakeTileImageCodec codec;
    std::unique_ptr<TileEncoder> encoder;
    std::vector<uint8_t> frame = std::vector<uint8_t>(512 * 384 * 4);
};

TEST_F(RefineTest, TilesGoInAscendingOrderSkippingRejectedOnes) {
    ASSERT_LE(ZlibCompress(RefinableTile(1)).size(), 4096u) << "fits 8 bits per pixel";
    ASSERT_GT(ZlibCompress(NoiseImage(64, 64, 3)).size(), 4096u) << "does not";
    Start();
    Paint(3, NoiseImage(64, 64, 3));
    encoder->EncodeFrame(frame);
    EXPECT_TRUE(encoder->HasRefinableTiles());
    const EncodedFrame rejected = Refine();
    EXPECT_TRUE(rejected.losslessRefine);
    EXPECT_EQ(rejected.tileCount, 0);
    EXPECT_FALSE(encoder->HasRefinableTiles());
    EXPECT_EQ(Refine().tileCount, 0) << "a rejected tile is not tried again";

    Paint(40, RefinableTile(1));
    Paint(12, RefinableTile(2));
    const EncodedFrame photo = encoder->EncodeFrame(frame);
    ASSERT_EQ(photo.tileCount, 2);
    EXPECT_EQ(photo.tiles[0].kind, TileKind::Jpeg);
    EXPECT_EQ(photo.tiles[1].kind, TileKind::Jpeg);

    const EncodedFrame refine = Refine();
    EXPECT_TRUE(refine.losslessRefine);
    EXPECT_FALSE(refine.keyframe);
    EXPECT_FALSE(refine.coarse);
    EXPECT_THAT(Indices(refine), ElementsAre(12, 40));
    EXPECT_EQ(refine.losslessTiles, 2);
    EXPECT_EQ(refine.gridTiles, 48);
    int64_t bytes = 0;
    for (const EncodedTile& tile : refine.tiles) {
        EXPECT_EQ(tile.kind, TileKind::Zlib);
        bytes += static_cast<int64_t>(tile.payload.size());
        std::vector<uint8_t> decoded;
        ASSERT_TRUE(ZlibDecompress(tile.payload, decoded, 0));
        EXPECT_EQ(decoded, CropRect(frame, 512, tile.x, tile.y, 64, 64)) << "tile " << tile.index;
    }
    EXPECT_EQ(refine.bytes, bytes);
    EXPECT_FALSE(encoder->HasRefinableTiles());
    EXPECT_EQ(Refine().tileCount, 0);
    // The refine leaves change detection alone: the screen is still.
    EXPECT_EQ(encoder->EncodeFrame(frame).tileCount, 0);

    // Coded anew, the rejected tile may be tried again.
    Paint(3, RefinableTile(4));
    encoder->EncodeFrame(frame);
    EXPECT_THAT(Indices(Refine()), ElementsAre(3));
}

TEST_F(RefineTest, MaxTilesCountsOnlySentTiles) {
    struct Case {
        int maxTiles;
        bool twelveFits;
        std::vector<std::vector<int32_t>> passes;
    };
    for (const Case& c : {Case{2, true, {{12, 40}, {}}}, Case{1, true, {{12}, {40}, {}}},
                          Case{2, false, {{40}, {}}}, Case{1, false, {{40}, {}}}, Case{0, true, {{}, {}}}}) {
        SCOPED_TRACE(::testing::Message() << "max " << c.maxTiles << ", 12 fits " << c.twelveFits);
        TileOptions options;
        options.refineMaxTiles = c.maxTiles;
        Start(options);
        Paint(40, RefinableTile(1));
        Paint(12, c.twelveFits ? RefinableTile(2) : NoiseImage(64, 64, 2));
        encoder->EncodeFrame(frame);
        for (const auto& expected : c.passes) EXPECT_EQ(Indices(Refine()), expected);
        EXPECT_EQ(encoder->HasRefinableTiles(), c.maxTiles == 0);
    }
}

TEST_F(RefineTest, LosslessCodingOfAChangedTileEndsItsPhotoState) {
    Start();
    Paint(5, RefinableTile(1));
    encoder->EncodeFrame(frame);
    ASSERT_TRUE(encoder->HasRefinableTiles());
    Paint(5, std::vector<uint8_t>(64 * 64 * 4, 0x40));
    const EncodedFrame flat = encoder->EncodeFrame(frame);
    ASSERT_EQ(flat.tiles.at(0).kind, TileKind::Palette);
    EXPECT_FALSE(encoder->HasRefinableTiles());
    EXPECT_THAT(Indices(Refine()), IsEmpty());
}

TEST_F(RefineTest, RefineUsesPaletteForFewColours) {
    // Photographic only because of the live palette limit; the refine
    // ignores that limit and sends a palette tile.
    Start();
    encoder->SetQuality(90, 2, 3);
    encoder->SetProbeEnabled(false);
    std::vector<uint8_t> tile = ksv::testing::ImageWithColors(64, 64, 3);
    Paint(7, tile);
    ASSERT_EQ(encoder->EncodeFrame(frame).tiles.at(0).kind, TileKind::Jpeg);
    const EncodedFrame refine = Refine();
    ASSERT_EQ(refine.tileCount, 1);
    EXPECT_EQ(refine.tiles[0].kind, TileKind::Palette);
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(DecodePaletteTile(refine.tiles[0].payload, 64, 64, decoded));
    EXPECT_EQ(decoded, tile);
}

}  // namespace
}  // namespace ksv::agent
