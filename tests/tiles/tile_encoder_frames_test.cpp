// Change detection, keyframes, the coarse pass and the one-shot requests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xxhash.h>

#include <stdexcept>

#include "tests/support/fake_tile_image_codec.h"
#include "tests/support/tile_images.h"
#include "tiles/tile_encoder.h"
#include "tiles/tile_hash.h"

namespace ksv::agent {
namespace {

using ksv::testing::FakeTileImageCodec;
using ksv::testing::FillRect;
using ksv::testing::NoiseImage;
using ksv::testing::PaintRect;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::vector<int32_t> Indices(const EncodedFrame& frame) {
    std::vector<int32_t> indices;
    for (const EncodedTile& tile : frame.tiles) indices.push_back(tile.index);
    return indices;
}

// A frame of one flat colour per tile; changing a tile's colour changes it.
struct Screen {
    Screen(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 4) {
        FillRect(pixels, w, 0, 0, w, h, 0xFF202020);
    }
    void Recolor(const TileGrid& grid, int index, uint32_t color) {
        const TileRect r = grid.TileAt(index);
        FillRect(pixels, width, r.x, r.y, r.width, r.height, color);
    }
    void Noise(const TileGrid& grid, int index, uint32_t seed) {
        const TileRect r = grid.TileAt(index);
        PaintRect(pixels, width, r.x, r.y, r.width, r.height, NoiseImage(r.width, r.height, seed));
    }
    int width, height;
    std::vector<uint8_t> pixels;
};

TEST(TileEncoderFrameTest, KeyframeThenUnchangedFrameSendsNothing) {
    FakeTileImageCodec codec;
    TileEncoder encoder(1000, 300, &codec, TileOptions{});
    Screen screen(1000, 300);
    const EncodedFrame first = encoder.EncodeFrame(screen.pixels);
    EXPECT_TRUE(first.keyframe);
    EXPECT_EQ(first.gridTiles, 16 * 5);
    EXPECT_EQ(first.tileCount, 80);
    EXPECT_EQ(first.losslessTiles, 80);
    EXPECT_EQ(Indices(first).front(), 0);
    EXPECT_EQ(Indices(first).back(), 79);
    int64_t bytes = 0;
    for (const EncodedTile& tile : first.tiles) bytes += static_cast<int64_t>(tile.payload.size());
    EXPECT_EQ(first.bytes, bytes);
    const EncodedTile& corner = first.tiles.back();
    EXPECT_EQ(corner.x, 960);
    EXPECT_EQ(corner.y, 256);
    EXPECT_EQ(corner.width, 40);
    EXPECT_EQ(corner.height, 44);

    for (int repeat = 0; repeat < 2; ++repeat) {
        const EncodedFrame same = encoder.EncodeFrame(screen.pixels);
        EXPECT_FALSE(same.keyframe);
        EXPECT_FALSE(same.coarse);
        EXPECT_FALSE(same.losslessRefine);
        EXPECT_EQ(same.tileCount, 0);
        EXPECT_TRUE(same.tiles.empty());
        EXPECT_EQ(same.bytes, 0);
        EXPECT_EQ(same.gridTiles, 80);
    }
    EXPECT_TRUE(codec.calls.empty());
}

// One changed byte anywhere sends exactly the tile that holds it: tile
// corners, the narrow last column, the low last row, strips and a single
// column.
TEST(TileEncoderFrameTest, OneChangedByteSendsExactlyItsTile) {
    struct Case {
        const char* name;
        int width, height, strips, tileSize;
    };
    for (const Case& c : {Case{"squares", 1000, 300, 0, 64}, Case{"strips", 333, 200, 7, 64},
                          Case{"one column", 50, 130, 0, 64}, Case{"one pixel tiles", 5, 3, 0, 1}}) {
        SCOPED_TRACE(c.name);
        TileOptions options;
        options.strips = c.strips;
        options.tileSize = c.tileSize;
        TileEncoder encoder(c.width, c.height, nullptr, options);
        const TileGrid& grid = encoder.Grid();
        std::vector<uint8_t> frame = NoiseImage(c.width, c.height, 9);
        encoder.EncodeFrame(frame);
        for (int index = 0; index < grid.cols * grid.rows; index += std::max(1, grid.cols * grid.rows / 23)) {
            const TileRect r = grid.TileAt(index);
            for (auto [dx, dy, channel] : {std::tuple{0, 0, 0}, std::tuple{r.width - 1, r.height - 1, 3},
                                           std::tuple{r.width / 2, r.height - 1, 1}}) {
                const size_t at = (static_cast<size_t>(r.y + dy) * c.width + r.x + dx) * 4 + channel;
                frame[at] ^= 0x01;
                EXPECT_THAT(Indices(encoder.EncodeFrame(frame)), ElementsAre(index)) << "byte " << at;
            }
        }
        EXPECT_EQ(encoder.EncodeFrame(frame).tileCount, 0);
    }
}

TEST(TileEncoderFrameTest, FrameSizeIsChecked) {
    TileEncoder encoder(100, 50, nullptr, TileOptions{});
    std::vector<uint8_t> frame(100 * 50 * 4 - 1, 0);
    try {
        encoder.EncodeFrame(frame);
        FAIL() << "expected std::invalid_argument";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "frame smaller than the configured grid");
    }
    // Nothing changed: the next full frame is still the keyframe.
    frame.resize(100 * 50 * 4 + 17, 0);
    EXPECT_TRUE(encoder.EncodeFrame(frame).keyframe);

    TileOptions noTiles;
    noTiles.tileSize = 0;
    EXPECT_THROW(
        {
            try {
                TileEncoder bad(100, 50, nullptr, noTiles);
            } catch (const std::out_of_range& error) {
                EXPECT_STREQ(error.what(), "tile size");
                throw;
            }
        },
        std::out_of_range);
    EXPECT_THROW(
        {
            try {
                TileEncoder bad(0, 50, nullptr, noTiles);
            } catch (const std::out_of_range& error) {
                EXPECT_STREQ(error.what(), "frame size");
                throw;
            }
        },
        std::out_of_range);
}

TEST(TileEncoderFrameTest, FrameLostToAnExceptionIsFollowedByAKeyframe) {
    FakeTileImageCodec codec;
    TileEncoder encoder(256, 64, &codec, TileOptions{});
    Screen screen(256, 64);
    encoder.EncodeFrame(screen.pixels);
    screen.Recolor(encoder.Grid(), 0, 0xFF00FF00);
    screen.Noise(encoder.Grid(), 1, 1);
    screen.Noise(encoder.Grid(), 2, 2);
    codec.jpegThrowsOnce = true;
    EXPECT_THROW(encoder.EncodeFrame(screen.pixels), std::bad_alloc);
    // Tile 0 was coded before the failure, but the frame never reached the
    // viewer: everything goes out again.
    const EncodedFrame again = encoder.EncodeFrame(screen.pixels);
    EXPECT_TRUE(again.keyframe);
    EXPECT_THAT(Indices(again), ElementsAre(0, 1, 2, 3));
    EXPECT_EQ(encoder.EncodeFrame(screen.pixels).tileCount, 0);
}

// The reference hashes, written out independently of the encoder.
uint64_t ReferenceFnv1a(const std::vector<uint8_t>& frame, int frameWidth, const TileRect& r) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (int row = 0; row < r.height; ++row) {
        for (int i = 0; i < r.width * 4; ++i) {
            hash ^= frame[(static_cast<size_t>(r.y + row) * frameWidth + r.x) * 4 + i];
            hash *= 0x100000001b3ull;
        }
    }
    return hash;
}

TEST(TileHashTest, WholeRowTilesUseXxh64AndOthersFnv1a) {
    const std::vector<uint8_t> frame = NoiseImage(1000, 90, 4);
    const size_t stride = 1000 * 4;
    // 64-pixel squares (a narrow last column), odd widths whose rows end in
    // half a word, and tiny tiles.
    for (const TileGrid& squares : {TileGrid(1000, 90, 64, 64), TileGrid(1000, 90, 37, 20), TileGrid(1000, 90, 3, 2)}) {
        SCOPED_TRACE(squares.tileWidth);
        std::vector<TileRect> rects;
        for (int i = 0; i < squares.cols * squares.rows; ++i) {
            const TileRect r = squares.TileAt(i);
            rects.push_back(r);
            ASSERT_FALSE(SpansWholeRows(r, stride));
            ASSERT_EQ(HashTile(frame.data(), stride, r), ReferenceFnv1a(frame, 1000, r)) << "tile " << i;
        }
        // Many tiles side by side, mixed sizes inside the groups, give the
        // same hashes as one by one.
        std::vector<uint64_t> batch(rects.size());
        HashTilesFnv1a(frame.data(), stride, rects.data(), rects.size(), batch.data());
        for (size_t i = 0; i < rects.size(); ++i) ASSERT_EQ(batch[i], ReferenceFnv1a(frame, 1000, rects[i])) << i;
    }

    for (const TileGrid& grid : {TileGrid(1000, 90, 1000, 13), TileGrid(1000, 90, 1024, 64)}) {
        for (int i = 0; i < grid.rows; ++i) {
            const TileRect r = grid.TileAt(i);
            ASSERT_TRUE(SpansWholeRows(r, stride));
            EXPECT_EQ(HashTile(frame.data(), stride, r), XXH64(frame.data() + r.y * stride, r.height * stride, 0));
        }
    }
}

// A 1920 x 1080 grid of 64-pixel tiles has 510 tiles: 255 changed tiles are
// half of them and make a coarse frame, 254 do not.
TEST(TileEncoderCoarseTest, HalfTheGridMakesACoarseFrame) {
    struct Case {
        int changed;
        bool withCodec;
        int tileQ;
        bool coarse;
        int quality;
    };
    for (const Case& c : {Case{255, true, 90, true, 30}, Case{254, true, 90, false, 90},
                          Case{510, true, 20, true, 20}, Case{510, false, 90, false, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.changed << " changed, codec " << c.withCodec);
        FakeTileImageCodec codec;
        TileOptions options;
        options.tileQ = c.tileQ;
        TileEncoder encoder(1920, 1080, c.withCodec ? &codec : nullptr, options);
        Screen screen(1920, 1080);
        EXPECT_FALSE(encoder.EncodeFrame(screen.pixels).coarse) << "a keyframe is never coarse";
        for (int i = 0; i < c.changed; ++i) screen.Recolor(encoder.Grid(), i * 2 % 510 + (i * 2 >= 510), 0xFF00FF00);
        screen.Noise(encoder.Grid(), 0, 3);  // one colourful changed tile shows the quality
        const EncodedFrame frame = encoder.EncodeFrame(screen.pixels);
        EXPECT_EQ(frame.tileCount, c.changed);
        EXPECT_EQ(frame.coarse, c.coarse);
        EXPECT_EQ(encoder.HasCoarseTiles(), c.coarse);
        if (c.withCodec) {
            ASSERT_FALSE(codec.calls.empty());
            EXPECT_EQ(codec.calls.back().quality, c.quality);
        }
    }
}

TEST(TileEncoderCoarseTest, SmallGridNeedsCoarseMinTiles) {
    FakeTileImageCodec codec;
    TileEncoder encoder(128, 128, &codec, TileOptions{});  // 4 tiles
    Screen screen(128, 128);
    encoder.EncodeFrame(screen.pixels);
    for (int i = 0; i < 4; ++i) screen.Recolor(encoder.Grid(), i, 0xFF0000FF);
    const EncodedFrame frame = encoder.EncodeFrame(screen.pixels);
    EXPECT_EQ(frame.tileCount, 4);
    EXPECT_FALSE(frame.coarse);
}

class CoarseCycleTest : public ::testing::Test {
protected:
    CoarseCycleTest() : encoder(512, 384, &codec, Options()), screen(512, 384) {
        encoder.EncodeFrame(screen.pixels);
    }
    // Two changed tiles already make a coarse frame.
    static TileOptions Options() {
        TileOptions options;
        options.coarseMinTiles = 2;
        options.coarseFraction = 0.0;
        return options;
    }
    EncodedFrame Change(std::initializer_list<int> tiles, uint32_t color) {
        for (int index : tiles) screen.Noise(encoder.Grid(), index, color);
        codec.calls.clear();
        return encoder.EncodeFrame(screen.pixels);
    }
    FakeTileImageCodec codec;
    TileEncoder encoder;
    Screen screen;
};

TEST_F(CoarseCycleTest, CoarseRefineResendsTheCoarseTilesAtFullQuality) {
    const EncodedFrame coarse = Change({3, 7}, 1);
    ASSERT_TRUE(coarse.coarse);
    EXPECT_EQ(codec.calls.front().quality, 30);
    EXPECT_TRUE(encoder.HasCoarseTiles());

    encoder.RequestCoarseRefine();
    const EncodedFrame refine = Change({20}, 2);  // 20 changed too; 3 and 7 did not
    EXPECT_FALSE(refine.coarse);
    EXPECT_THAT(Indices(refine), ElementsAre(3, 7, 20));
    for (const auto& call : codec.calls) EXPECT_EQ(call.quality, 90);
    EXPECT_FALSE(encoder.HasCoarseTiles());
    EXPECT_EQ(encoder.EncodeFrame(screen.pixels).tileCount, 0) << "the request is one-shot";
}

TEST_F(CoarseCycleTest, LaterCoarseFramesKeepEarlierCoarseTiles) {
    ASSERT_TRUE(Change({3, 7}, 1).coarse);
    ASSERT_TRUE(Change({10, 11}, 2).coarse);
    // A normal frame that re-sends 7 at full quality settles it.
    ASSERT_FALSE(Change({7}, 3).coarse);
    encoder.RequestCoarseRefine();
    EXPECT_THAT(Indices(encoder.EncodeFrame(screen.pixels)), ElementsAre(3, 10, 11));
    EXPECT_FALSE(encoder.HasCoarseTiles());
}

TEST_F(CoarseCycleTest, KeyframeClearsCoarseTilesAndRequestsNeedAPreviousFrame) {
    ASSERT_TRUE(Change({3, 7}, 1).coarse);
    encoder.RequestKeyframe();
    encoder.RequestCoarseRefine();
    encoder.RequestLosslessRefine();
    const EncodedFrame key = encoder.EncodeFrame(screen.pixels);
    EXPECT_TRUE(key.keyframe);
    EXPECT_FALSE(key.coarse);
    EXPECT_FALSE(key.losslessRefine);
    EXPECT_EQ(key.tileCount, key.gridTiles);
    EXPECT_FALSE(encoder.HasCoarseTiles());
    // Both requests were used up by the keyframe.
    const EncodedFrame after = encoder.EncodeFrame(screen.pixels);
    EXPECT_EQ(after.tileCount, 0);
    EXPECT_FALSE(after.losslessRefine);
}

TEST_F(CoarseCycleTest, LosslessRefineRequestYieldsToChangedTiles) {
    ASSERT_FALSE(Change({5}, 1).coarse);  // tile 5 is now photographic
    ASSERT_TRUE(encoder.HasRefinableTiles());
    encoder.RequestLosslessRefine();
    const EncodedFrame normal = Change({9}, 2);
    EXPECT_FALSE(normal.losslessRefine);
    EXPECT_THAT(Indices(normal), ElementsAre(9));
    const EncodedFrame still = encoder.EncodeFrame(screen.pixels);
    EXPECT_FALSE(still.losslessRefine) << "the request is gone";
    EXPECT_EQ(still.tileCount, 0);
}

TEST(TileEncoderRequestTest, LosslessRefineWithoutPhotoTilesIsAnEmptyRefineFrame) {
    TileEncoder encoder(256, 128, nullptr, TileOptions{});
    Screen screen(256, 128);
    encoder.EncodeFrame(screen.pixels);
    EXPECT_FALSE(encoder.HasRefinableTiles());
    encoder.RequestLosslessRefine();
    const EncodedFrame frame = encoder.EncodeFrame(screen.pixels);
    EXPECT_TRUE(frame.losslessRefine);
    EXPECT_FALSE(frame.keyframe);
    EXPECT_FALSE(frame.coarse);
    EXPECT_EQ(frame.tileCount, 0);
    EXPECT_EQ(frame.gridTiles, 8);
}

TEST(TileEncoderRequestTest, SetQualityClampsQualityAndPaletteLimit) {
    // Observed through the quality that reaches the codec and through the
    // palette limit.
    FakeTileImageCodec codec;
    TileEncoder encoder(64, 64, &codec, TileOptions{});
    encoder.SetProbeEnabled(false);
    Screen screen(64, 64);
    encoder.EncodeFrame(screen.pixels);
    auto code = [&](uint32_t seed) {
        screen.Noise(encoder.Grid(), 0, seed);
        codec.calls.clear();
        encoder.EncodeFrame(screen.pixels);
        return codec.calls.empty() ? -1 : codec.calls.back().quality;
    };
    encoder.SetQuality(0, 256, -1);
    EXPECT_EQ(code(1), 1);
    encoder.SetQuality(500, 256, -1);
    EXPECT_EQ(code(2), 100);
    encoder.SetQuality(50, 0, -1);  // palette limit 1: a flat tile is still a palette tile
    screen.Recolor(encoder.Grid(), 0, 0xFF123456);
    const EncodedFrame flat = encoder.EncodeFrame(screen.pixels);
    ASSERT_EQ(flat.tileCount, 1);
    EXPECT_EQ(flat.tiles[0].kind, TileKind::Palette);
    FillRect(screen.pixels, 64, 0, 0, 1, 1, 0xFF000000);  // two colours: over the limit
    const EncodedFrame twoColors = encoder.EncodeFrame(screen.pixels);
    ASSERT_EQ(twoColors.tileCount, 1);
    EXPECT_EQ(twoColors.tiles[0].kind, TileKind::Jpeg);
}

}  // namespace
}  // namespace ksv::agent
