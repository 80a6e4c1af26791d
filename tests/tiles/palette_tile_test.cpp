#include "tiles/palette_tile.h"

#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/screen_content.h"
#include "tiles/deflate.h"
#include "tiles/inflate.h"

namespace ksv::agent {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pixels(std::initializer_list<uint32_t> colors) {
    Bytes out;
    for (uint32_t c : colors) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(c >> (8 * i)));
    }
    return out;
}

// The record inside a palette payload.
Bytes RecordOf(const Bytes& payload) {
    Bytes record;
    EXPECT_TRUE(ZlibDecompress(payload, record, 0));
    return record;
}

TEST(PaletteTileTest, OneColourTile) {
    Bytes tile;
    for (int i = 0; i < 64 * 64; ++i) tile.insert(tile.end(), {0x10, 0x20, 0x30, 0xFF});
    Bytes record = {0x01, 0x00, 0x10, 0x20, 0x30, 0xFF};
    record.resize(record.size() + 4096, 0x00);
    EXPECT_EQ(EncodePaletteTile(tile, 64, 64, false), ZlibCompress(record));
}

TEST(PaletteTileTest, PaletteInOrderOfFirstAppearance) {
    const uint32_t a = 0xFF112233, b = 0x80445566;
    EXPECT_EQ(RecordOf(EncodePaletteTile(Pixels({a, b}), 2, 1, false)),
              (Bytes{0x02, 0x00, 0x33, 0x22, 0x11, 0xFF, 0x66, 0x55, 0x44, 0x80, 0x00, 0x01}));
    EXPECT_EQ(RecordOf(EncodePaletteTile(Pixels({b, a}), 2, 1, false)),
              (Bytes{0x02, 0x00, 0x66, 0x55, 0x44, 0x80, 0x33, 0x22, 0x11, 0xFF, 0x00, 0x01}));
}

TEST(PaletteTileTest, GrayscaleKeysByTheFirstByte) {
    Bytes tile = {0x10, 0x10, 0x10, 0xFF, 0x10, 0x20, 0x30, 0xFF};
    EXPECT_EQ(RecordOf(EncodePaletteTile(tile, 2, 1, true)), (Bytes{0x01, 0x00, 0x10, 0x10, 0x10, 0xFF, 0x00, 0x00}));
    EXPECT_EQ(CountDistinctColors(tile, true), 1);
    EXPECT_EQ(CountDistinctColors(tile, false), 2);

    Bytes decoded;
    ASSERT_TRUE(DecodePaletteTile(EncodePaletteTile(tile, 2, 1, true), 2, 1, decoded));
    EXPECT_EQ(decoded, (Bytes{0x10, 0x10, 0x10, 0xFF, 0x10, 0x10, 0x10, 0xFF}));
}

// 16 x 16 tile of exactly `colors` colours (then repeated), chosen so that
// they all fall on the same slot of a 1024-slot table keyed by c * 433.
Bytes CollidingColours(int colors) {
    Bytes tile;
    for (int i = 0; i < 256; ++i) {
        uint32_t c = static_cast<uint32_t>(i % colors) * 1024u + 0x5000000u;
        for (int k = 0; k < 4; ++k) tile.push_back(static_cast<uint8_t>(c >> (8 * k)));
    }
    return tile;
}

TEST(PaletteTileTest, FullPaletteOfCollidingColoursRoundTrips) {
    Bytes tile = CollidingColours(256);
    EXPECT_EQ(CountDistinctColors(tile, false), 256);
    Bytes payload = EncodePaletteTile(tile, 16, 16, false);
    Bytes record = RecordOf(payload);
    ASSERT_EQ(record.size(), 2u + 1024u + 256u);
    EXPECT_EQ(record[0], 0x00);
    EXPECT_EQ(record[1], 0x01);
    Bytes decoded;
    ASSERT_TRUE(DecodePaletteTile(payload, 16, 16, decoded));
    EXPECT_EQ(decoded, tile);
}

TEST(PaletteTileTest, ScreenTilesRoundTrip) {
    using testing::ScreenContent;
    for (ScreenContent content : {ScreenContent::Text, ScreenContent::Chrome, ScreenContent::Flat}) {
        for (auto [w, h] : {std::pair{64, 64}, std::pair{22, 56}, std::pair{1, 1}, std::pair{200, 3}}) {
            Bytes tile = testing::MakeScreenPixels(content, w, h, 4);
            ASSERT_LE(CountDistinctColors(tile, false), 256);
            Bytes decoded;
            ASSERT_TRUE(DecodePaletteTile(EncodePaletteTile(tile, w, h, false), w, h, decoded));
            EXPECT_EQ(decoded, tile) << testing::ScreenContentName(content) << " " << w << "x" << h;
        }
    }
}

TEST(CountDistinctColorsTest, StopsAtTheFirstColourPastTheLimit) {
    EXPECT_EQ(CountDistinctColors({}, false), 0);
    EXPECT_EQ(CountDistinctColors(Bytes{1, 2, 3}, false), 0);
    EXPECT_EQ(CountDistinctColors(Bytes{1, 2, 3, 4, 5, 6, 7}, false), 1);
    EXPECT_EQ(CountDistinctColors(CollidingColours(200), false), 200);
    Bytes many = testing::MakeScreenPixels(testing::ScreenContent::Noise, 64, 64, 1);
    EXPECT_EQ(CountDistinctColors(many, false), 257);
    EXPECT_EQ(CountDistinctColors(many, true), 256);
    // Exactly 257 colours, the last one at the very end.
    Bytes tile = CollidingColours(256);
    tile.insert(tile.end(), {9, 9, 9, 9});
    EXPECT_EQ(CountDistinctColors(tile, false), 257);
}

TEST(EncodePaletteTileTest, RejectsASpanTooSmallForTheTile) {
    Bytes tile(4 * 15, 0);
    EXPECT_THROW(EncodePaletteTile(tile, 4, 4, false), std::invalid_argument);
    EXPECT_THROW(EncodePaletteTile(tile, 0, 4, false), std::invalid_argument);
}

TEST(DecodePaletteTileTest, RejectsMalformedRecords) {
    auto record = [](int count, int paletteBytes, Bytes indices) {
        Bytes r = {static_cast<uint8_t>(count & 0xFF), static_cast<uint8_t>(count >> 8)};
        r.resize(r.size() + paletteBytes, 0x77);
        r.insert(r.end(), indices.begin(), indices.end());
        return r;
    };
    struct Case {
        const char* name;
        Bytes payload;
        bool ok;
    };
    Bytes good = ZlibCompress(record(2, 8, {0, 1, 1, 0}));
    Bytes badTrailer = good;
    badTrailer.back() ^= 1;
    const Case cases[] = {
        {"well formed", good, true},
        {"extra bytes after the indices", ZlibCompress(record(2, 8, {0, 1, 1, 0, 5, 5})), true},
        {"count 0", ZlibCompress(record(0, 0, {0, 0, 0, 0})), false},
        {"count 257", ZlibCompress(record(257, 1028, {0, 0, 0, 0})), false},
        {"one index missing", ZlibCompress(record(2, 8, {0, 1, 1})), false},
        {"index equal to the count", ZlibCompress(record(2, 8, {0, 1, 2, 0})), false},
        {"palette cut short", ZlibCompress(record(3, 8, {})), false},
        {"shorter than the count", ZlibCompress(Bytes{1}), false},
        {"checksum mismatch", badTrailer, false},
        {"not zlib", Bytes{1, 2, 3, 4, 5, 6, 7, 8}, false},
    };
    for (const Case& c : cases) {
        Bytes bgra;
        EXPECT_EQ(DecodePaletteTile(c.payload, 2, 2, bgra), c.ok) << c.name;
    }
    Bytes bgra = {1, 2, 3};
    EXPECT_FALSE(DecodePaletteTile(good, 0, 2, bgra));
    EXPECT_TRUE(bgra.empty());
}

}  // namespace
}  // namespace ksv::agent
