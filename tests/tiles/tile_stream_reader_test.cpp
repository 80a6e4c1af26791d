// The test-side stream reader must refuse every broken stream it is shown;
// otherwise the sender tests that lean on it prove nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/tile_stream_reader.h"
#include "tiles/tile_batch.h"
#include "tiles/tile_envelope.h"
#include "tiles/tile_fragment.h"
#include "tiles/tile_frame_header.h"
#include "tiles/tile_heartbeat.h"

namespace ksv::agent {
namespace {

using Messages = std::vector<std::vector<uint8_t>>;
using testing::TileStreamReader;

EncodedTile Tile(int index, int x, int y, size_t payload) {
    EncodedTile tile;
    tile.index = index;
    tile.x = x;
    tile.y = y;
    tile.width = 64;
    tile.height = 64;
    tile.kind = TileKind::Zlib;
    tile.payload.assign(payload, static_cast<uint8_t>(index));
    return tile;
}

// Wraps as the sender does under v3: fragments when the unit would be too
// long, an envelope on every piece.
void Queue(Messages& out, const std::vector<uint8_t>& message, uint32_t epoch, uint32_t& messageId) {
    const TileEnvelope envelope{epoch, 128, 64};
    if (TileMessageNeedsFragments("kestrava.tiles.v3", message.size())) {
        for (const auto& fragment : FragmentMessage(messageId++, message)) {
            out.push_back(BuildTileEnvelope(envelope, fragment));
        }
    } else {
        out.push_back(BuildTileEnvelope(envelope, message));
    }
}

// A heartbeat before the first keyframe, a keyframe of two tiles of which
// one needs fragments, a heartbeat, and a second frame of one tile.
Messages ValidStream() {
    Messages out;
    uint32_t messageId = 0;
    out.push_back(BuildTileHeartbeat(0));
    const std::vector<EncodedTile> first{Tile(0, 0, 0, 20000), Tile(1, 64, 0, 100)};
    Queue(out, BuildTileFrameHeader({0, true, 128, 64, 64, 2}), 1, messageId);
    Queue(out, BuildTileBatchMessage(0, first), 1, messageId);
    out.push_back(BuildTileEnvelope({1, 128, 64}, BuildTileHeartbeat(1)));
    const std::vector<EncodedTile> second{Tile(1, 64, 0, 300)};
    Queue(out, BuildTileFrameHeader({1, false, 128, 64, 64, 1}), 1, messageId);
    Queue(out, BuildTileBatchMessage(1, second), 1, messageId);
    return out;
}

TEST(TileStreamReaderTest, AcceptsAWellFormedStream) {
    TileStreamReader reader;
    ASSERT_TRUE(reader.ReadAll(ValidStream()) && reader.Finish()) << reader.Error();
    ASSERT_EQ(reader.Frames().size(), 2u);
    EXPECT_TRUE(reader.Frames()[0].keyframe);
    EXPECT_EQ(reader.Frames()[0].epoch, 1u);
    EXPECT_EQ(reader.Frames()[0].tiles.size(), 2u);
    EXPECT_EQ(reader.Frames()[0].tiles[0].payload.size(), 20000u);
    EXPECT_EQ(reader.Frames()[1].tiles[0].payload.size(), 300u);
    EXPECT_EQ(reader.ReassembledMessages(), 1u);
    ASSERT_EQ(reader.Heartbeats().size(), 2u);
    EXPECT_FALSE(reader.Heartbeats()[0].enveloped);
    EXPECT_EQ(reader.Heartbeats()[1].nextSequence, 1u);
}

TEST(TileStreamReaderTest, RefusesBrokenStreams) {
    struct Case {
        const char* fault;
        std::function<void(Messages&)> breakIt;
    };
    // ValidStream: [0] bare heartbeat, [1] header 0, [2] [3] fragments of
    // batch 0, [4] heartbeat, [5] header 1, [6] batch 1.
    const Case cases[] = {
        {"a fragment lost", [](Messages& m) { m.erase(m.begin() + 3); }},
        {"fragments swapped", [](Messages& m) { std::swap(m[2], m[3]); }},
        {"a batch lost", [](Messages& m) { m.erase(m.begin() + 6); }},
        {"a frame header lost", [](Messages& m) { m.erase(m.begin() + 5); }},
        {"a header between fragments", [](Messages& m) { std::swap(m[3], m[5]); }},
        {"wrong epoch", [](Messages& m) { m[6][4] = 2; }},
        {"envelope size differs", [](Messages& m) { m[6][6] = 0x81; }},
        {"batch sequence", [](Messages& m) { m[6][9 + 4] = 7; }},
        {"header overcounts", [](Messages& m) { m[5][9 + 13] = 2; }},
        {"bare after envelopes", [](Messages& m) { m.push_back(BuildTileHeartbeat(2)); }},
        {"heartbeat behind", [](Messages& m) { m.push_back(BuildTileEnvelope({1, 128, 64}, BuildTileHeartbeat(1))); }},
        {"unit too long", [](Messages& m) { m.push_back(std::vector<uint8_t>(16385, 5)); }},
        {"fragments under different envelopes", [](Messages& m) { m[3][4] = 2; }},
        {"keyframe without a new epoch",
         [](Messages& m) {
             m.push_back(BuildTileEnvelope({1, 128, 64}, BuildTileFrameHeader({2, true, 128, 64, 64, 1})));
         }},
        {"message type 2", [](Messages& m) { m[6][9] = 2; }},
    };
    for (const Case& c : cases) {
        Messages stream = ValidStream();
        c.breakIt(stream);
        TileStreamReader reader;
        const bool accepted = reader.ReadAll(stream) && reader.Finish();
        EXPECT_FALSE(accepted) << c.fault;
    }
}

TEST(TileStreamReaderTest, ProtocolDecidesEnvelopesAndFragments) {
    TileStreamReader bare("none");
    EXPECT_FALSE(bare.ReadAll(ValidStream()));
    TileStreamReader v2("kestrava.tiles.v2");
    EXPECT_FALSE(v2.ReadAll(ValidStream()));  // fragments are v3 only
}

TEST(TileStreamReaderTest, ACutLastFrameIsAcceptedOnlyWhenAllowed) {
    Messages stream = ValidStream();
    stream.pop_back();
    TileStreamReader strict;
    EXPECT_FALSE(strict.ReadAll(stream) && strict.Finish());
    TileStreamReader lenient;
    EXPECT_TRUE(lenient.ReadAll(stream) && lenient.Finish(true)) << lenient.Error();
}

}  // namespace
}  // namespace ksv::agent
