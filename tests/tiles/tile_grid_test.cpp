#include "tiles/tile_grid.h"

#include <climits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace ksv::agent {
namespace {

struct GridCase {
    const char* name;
    int width, height;
    int tileSize, strips;
    // Expected grid and bottom-right tile.
    int tileWidth, tileHeight, cols, rows, lastWidth, lastHeight;
};

class EncoderGridTest : public ::testing::TestWithParam<GridCase> {};

TEST_P(EncoderGridTest, ShapeAndLastTile) {
    const GridCase& c = GetParam();
    TileOptions options;
    options.tileSize = c.tileSize;
    options.strips = c.strips;
    TileGrid grid = MakeEncoderGrid(c.width, c.height, options);
    EXPECT_EQ(grid.width, c.width);
    EXPECT_EQ(grid.height, c.height);
    EXPECT_EQ(grid.tileWidth, c.tileWidth);
    EXPECT_EQ(grid.tileHeight, c.tileHeight);
    EXPECT_EQ(grid.cols, c.cols);
    EXPECT_EQ(grid.rows, c.rows);

    TileRect last = grid.TileAt(static_cast<int>(grid.TileCount() - 1));
    EXPECT_EQ(last.col, c.cols - 1);
    EXPECT_EQ(last.row, c.rows - 1);
    EXPECT_EQ(last.x, (c.cols - 1) * c.tileWidth);
    EXPECT_EQ(last.y, (c.rows - 1) * c.tileHeight);
    EXPECT_EQ(last.width, c.lastWidth);
    EXPECT_EQ(last.height, c.lastHeight);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncoderGridTest,
    ::testing::Values(
        GridCase{"hd_squares", 1920, 1080, 64, 0, 64, 64, 30, 17, 64, 56},
        GridCase{"narrow_last_column", 1366, 768, 64, 0, 64, 64, 22, 12, 22, 64},
        GridCase{"four_strips", 1920, 1080, 64, 4, 1920, 270, 1, 4, 1920, 270},
        GridCase{"seven_strips", 1920, 1080, 64, 7, 1920, 155, 1, 7, 1920, 150},
        GridCase{"more_strips_than_rows", 100, 5, 64, 9, 100, 1, 1, 5, 100, 1},
        GridCase{"negative_strips_mean_squares", 200, 100, 64, -3, 64, 64, 4, 2, 8, 36},
        GridCase{"smaller_than_one_tile", 40, 30, 64, 0, 64, 64, 1, 1, 40, 30},
        // Strip counts near INT_MAX overflowed the 32-bit ceil(height / strips).
        GridCase{"strips_int_max", 1920, 1080, 64, INT_MAX, 1920, 1, 1, 1080, 1920, 1},
        GridCase{"strips_overflowing_sum", 640, 480, 64, INT_MAX - 100, 640, 1, 1, 480, 640, 1},
        GridCase{"one_huge_strip", INT_MAX, INT_MAX, 64, 1, INT_MAX, INT_MAX, 1, 1, INT_MAX, INT_MAX}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TileGridTest, TilesAreNumberedRowByRow) {
    TileGrid grid(200, 100, 64, 64);  // 4 x 2
    TileRect r = grid.TileAt(5);
    EXPECT_EQ(r.index, 5);
    EXPECT_EQ(r.col, 1);
    EXPECT_EQ(r.row, 1);
    EXPECT_EQ(r.x, 64);
    EXPECT_EQ(r.y, 64);
    EXPECT_EQ(r.width, 64);
    EXPECT_EQ(r.height, 36);
    EXPECT_EQ(grid.TileAt(3).width, 8);
    EXPECT_EQ(grid.TileCount(), 8);
}

TEST(TileGridTest, HugeTilesDoNotOverflowTheColumnCount) {
    TileGrid grid(INT_MAX, 3, INT_MAX, INT_MAX);
    EXPECT_EQ(grid.cols, 1);
    EXPECT_EQ(grid.rows, 1);
}

void ExpectOutOfRange(int width, int height, int tileWidth, int tileHeight, const std::string& what) {
    try {
        TileGrid grid(width, height, tileWidth, tileHeight);
        ADD_FAILURE() << "no exception for " << width << "x" << height;
    } catch (const std::out_of_range& e) {
        EXPECT_EQ(e.what(), what);
    }
}

TEST(TileGridTest, RejectsEmptyFramesBeforeEmptyTiles) {
    ExpectOutOfRange(0, 100, 64, 64, "frame size");
    ExpectOutOfRange(100, -1, 64, 64, "frame size");
    ExpectOutOfRange(0, 100, 0, 0, "frame size");
    ExpectOutOfRange(100, 100, 0, 64, "tile size");
    ExpectOutOfRange(100, 100, 64, -5, "tile size");

    TileOptions noTiles;
    noTiles.tileSize = 0;
    EXPECT_THROW(MakeEncoderGrid(100, 100, noTiles), std::out_of_range);
    TileOptions strips;
    strips.strips = 5;
    EXPECT_THROW(MakeEncoderGrid(100, 0, strips), std::out_of_range);
}

TEST(TileOptionsTest, Defaults) {
    TileOptions o;
    EXPECT_EQ(o.tileSize, 64);
    EXPECT_EQ(o.strips, 0);
    EXPECT_EQ(o.paletteColors, 256);
    EXPECT_EQ(o.tileQ, 90);
    EXPECT_TRUE(o.coarseEnabled);
    EXPECT_EQ(o.coarseQuality, 30);
    EXPECT_DOUBLE_EQ(o.coarseFraction, 0.5);
    EXPECT_EQ(o.coarseMinTiles, 6);
    EXPECT_EQ(o.refineMaxTiles, 2);
    EXPECT_EQ(o.losslessBudget, 3);
    EXPECT_EQ(o.refineBudget, 8);
    EXPECT_EQ(o.probeCooldown, 60);
    EXPECT_EQ(o.webpHintFactor, 3);
    EXPECT_EQ(o.probeRowStep, 8);
    EXPECT_EQ(o.probeEstimateFactor, 4);
}

}  // namespace
}  // namespace ksv::agent
