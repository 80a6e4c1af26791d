// Byte layout of the tile-stream messages and the rules that cut frames into
// batches and long messages into fragments.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "tiles/tile_batch.h"
#include "tiles/tile_envelope.h"
#include "tiles/tile_fragment.h"
#include "tiles/tile_frame_header.h"
#include "tiles/tile_heartbeat.h"
#include "tiles/tile_message_format.h"

namespace ksv::agent {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::vector<uint8_t> Bytes(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

EncodedTile TileWithPayload(size_t payloadSize) {
    EncodedTile tile;
    tile.payload.assign(payloadSize, 0xAB);
    return tile;
}

template <typename Fn>
std::string ThrownText(Fn&& fn) {
    try {
        fn();
    } catch (const std::out_of_range& error) {
        return error.what();
    }
    return "nothing thrown";
}

TEST(TileFrameHeaderTest, KeyframeHeaderIsByteExact) {
    const auto message = BuildTileFrameHeader(
        {.sequence = 0x01020304, .keyframe = true, .width = 1920, .height = 1080, .tileHeight = 64, .tileCount = 510});
    EXPECT_THAT(message, ElementsAre(0x01, 0x01, 0x02, 0x03, 0x04, 0x01, 0x07, 0x80, 0x04, 0x38, 0x00, 0x40, 0x01, 0xFE));
}

TEST(TileFrameHeaderTest, WideValuesKeepTheirLowBits) {
    const auto message = BuildTileFrameHeader(
        {.sequence = 7, .keyframe = false, .width = 0x12345, .height = 65536, .tileHeight = 64, .tileCount = 70000});
    EXPECT_THAT(message, ElementsAre(0x01, 0x00, 0x00, 0x00, 0x07, 0x00, 0x23, 0x45, 0x00, 0x00, 0x00, 0x40, 0x11, 0x70));
}

TEST(TileHeartbeatTest, CarriesTheNextSequence) {
    EXPECT_THAT(BuildTileHeartbeat(0), ElementsAre(0x04, 0x00, 0x00, 0x00, 0x00));
    EXPECT_THAT(BuildTileHeartbeat(0xDEADBEEF), ElementsAre(0x04, 0xDE, 0xAD, 0xBE, 0xEF));
}

TEST(TileEnvelopeTest, PrefixesTheInnerMessageUnchanged) {
    const std::vector<uint8_t> inner = BuildTileHeartbeat(1);
    const auto message = BuildTileEnvelope({.epoch = 1, .width = 1280, .height = 720}, inner);
    EXPECT_THAT(message, ElementsAre(0x05, 0x00, 0x00, 0x00, 0x01, 0x05, 0x00, 0x02, 0xD0,  //
                                     0x04, 0x00, 0x00, 0x00, 0x01));
}

TEST(TileEnvelopeTest, RefusesDimensionsOutsideSixteenBits) {
    struct Case {
        int32_t width, height;
        bool accepted;
    };
    const Case cases[] = {{1, 1, true},      {65535, 65535, true}, {0, 720, false},
                          {1280, 0, false},  {65536, 720, false},  {1280, 65536, false},
                          {-1, 720, false}};
    const std::vector<uint8_t> inner{0x04, 0, 0, 0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::string thrown =
            ThrownText([&] { BuildTileEnvelope({.epoch = 3, .width = c.width, .height = c.height}, inner); });
        EXPECT_EQ(thrown, c.accepted ? "nothing thrown" : "envelope dimensions");
    }
}

TEST(TileEnvelopeTest, DueFromTheFirstEpochOnEnvelopeProtocolsOnly) {
    EXPECT_FALSE(TileEnvelopeDue(0, kTileProtocolV3));
    EXPECT_FALSE(TileEnvelopeDue(0, kTileProtocolV2));
    EXPECT_TRUE(TileEnvelopeDue(1, kTileProtocolV3));
    EXPECT_TRUE(TileEnvelopeDue(0xFFFFFFFF, kTileProtocolV2));
    EXPECT_FALSE(TileEnvelopeDue(1, "kestrava.tiles.v1"));
    EXPECT_FALSE(TileEnvelopeDue(1, "kestrava.tiles.v3 "));
    EXPECT_FALSE(TileEnvelopeDue(1, ""));
}

TEST(TileBatchTest, EntriesAreLaidOutBackToBack) {
    EncodedTile first;
    first.index = 0x0102;
    first.col = 99;  // column and row are not sent
    first.row = 99;
    first.x = 0x0304;
    first.y = 0x0506;
    first.width = 64;
    first.height = 56;
    first.kind = TileKind::Palette;
    first.payload = {0xAA, 0xBB};
    EncodedTile second;
    second.index = 70000;  // cut to its low 16 bits: 0x1170
    second.x = 1;
    second.y = 2;
    second.width = 3;
    second.height = 4;
    second.kind = TileKind::Webp;

    const std::vector<EncodedTile> tiles{first, second};
    const auto message = BuildTileBatchMessage(0x0A0B0C0D, tiles);
    EXPECT_EQ(TileBatchMessageSize(tiles), message.size());
    EXPECT_THAT(message, ElementsAre(0x03, 0x0A, 0x0B, 0x0C, 0x0D, 0x00, 0x02,                                //
                                     0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00, 0x40, 0x00, 0x38, 0x01,         //
                                     0x00, 0x00, 0x00, 0x02, 0xAA, 0xBB,                                       //
                                     0x11, 0x70, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x04,         //
                                     0x00, 0x00, 0x00, 0x00));
}

TEST(TileBatchTest, EmptyBatchIsJustItsHeader) {
    EXPECT_THAT(BuildTileBatchMessage(5, {}), ElementsAre(0x03, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00));
}

TEST(TileBatchTest, BatchesCloseBeforeATileThatWouldPassTheLimit) {
    struct Case {
        std::vector<size_t> payloads;
        std::vector<size_t> batchSizes;
    };
    const Case cases[] = {
        {{30000, 20000, 10000}, {1, 2}},
        {{60000}, {1}},
        {{24576, 24576}, {2}},         // exactly 49152 in one batch
        {{24576, 24577}, {1, 1}},      // 49153 would be too many
        {{49153}, {1}},                // alone it may be larger
        {{1, 60000, 1}, {1, 1, 1}},
        {{0, 0, 49152, 0}, {4}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        std::vector<EncodedTile> tiles;
        for (size_t payload : c.payloads) tiles.push_back(TileWithPayload(payload));
        const auto batches = PlanTileBatches(tiles);
        std::vector<size_t> sizes;
        size_t expectedFirst = 0;
        for (const TileBatchRange& batch : batches) {
            EXPECT_EQ(batch.first, expectedFirst);
            expectedFirst += batch.count;
            sizes.push_back(batch.count);
        }
        EXPECT_THAT(sizes, ElementsAreArray(c.batchSizes)) << "case of " << c.payloads.size() << " tiles";
    }
}

TEST(TileFragmentTest, SplitsOnlyWhatAnEnvelopedUnitCannotHold) {
    EXPECT_FALSE(TileMessageNeedsFragments(kTileProtocolV3, 16375));
    EXPECT_TRUE(TileMessageNeedsFragments(kTileProtocolV3, 16376));
    EXPECT_FALSE(TileMessageNeedsFragments(kTileProtocolV2, 8388609));
    EXPECT_FALSE(TileMessageNeedsFragments("other", 100000));
    // No 32-bit wrap for lengths near the top of the range.
    EXPECT_TRUE(TileMessageNeedsFragments(kTileProtocolV3, 0xFFFFFFFFull));
}

TEST(TileFragmentTest, TwoFragmentsAtTheBoundary) {
    const auto message = Bytes(16376);
    const auto fragments = FragmentMessage(0x0A0B0C0D, message);
    ASSERT_EQ(fragments.size(), 2u);
    EXPECT_EQ(fragments[0].size(), 16375u);
    EXPECT_EQ(fragments[1].size(), 27u);
    EXPECT_THAT(std::vector<uint8_t>(fragments[0].begin(), fragments[0].begin() + 13),
                ElementsAre(0x06, 0x0A, 0x0B, 0x0C, 0x0D, 0x00, 0x00, 0x3F, 0xF8, 0x00, 0x00, 0x00, 0x02));
    EXPECT_THAT(std::vector<uint8_t>(fragments[1].begin(), fragments[1].begin() + 13),
                ElementsAre(0x06, 0x0A, 0x0B, 0x0C, 0x0D, 0x00, 0x00, 0x3F, 0xF8, 0x00, 0x01, 0x00, 0x02));
    std::vector<uint8_t> joined(fragments[0].begin() + 13, fragments[0].end());
    joined.insert(joined.end(), fragments[1].begin() + 13, fragments[1].end());
    EXPECT_EQ(joined, message);
    // Enveloped, the first fills one transport unit exactly.
    EXPECT_EQ(BuildTileEnvelope({.epoch = 1, .width = 8, .height = 8}, fragments[0]).size(), kTileTransportUnit);
}

TEST(TileFragmentTest, LargestMessageMakes513Fragments) {
    const auto message = Bytes(kTileFragmentInputLimit);
    const auto fragments = FragmentMessage(0, message);
    ASSERT_EQ(fragments.size(), 513u);
    EXPECT_EQ(fragments.back().size(), 13u + 11264u);
    for (size_t i = 0; i < fragments.size(); ++i) {
        ASSERT_EQ(LoadBigEndian16(fragments[i].data() + 9), i);
        ASSERT_EQ(LoadBigEndian16(fragments[i].data() + 11), 513u);
        ASSERT_EQ(LoadBigEndian32(fragments[i].data() + 5), kTileFragmentInputLimit);
        ASSERT_TRUE(std::equal(fragments[i].begin() + 13, fragments[i].end(), message.begin() + i * 16362));
    }
}

TEST(TileFragmentTest, RefusesEmptyAndOverlongInput) {
    EXPECT_EQ(ThrownText([] { FragmentMessage(0, {}); }), "fragment input");
    const auto overlong = Bytes(kTileFragmentInputLimit + 1);
    EXPECT_EQ(ThrownText([&] { FragmentMessage(0, overlong); }), "fragment input");
    const std::vector<uint8_t> one{0x42};
    const auto fragments = FragmentMessage(9, one);
    ASSERT_EQ(fragments.size(), 1u);
    EXPECT_THAT(fragments[0], ElementsAre(0x06, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 1, 0x42));
}

}  // namespace
}  // namespace ksv::agent
