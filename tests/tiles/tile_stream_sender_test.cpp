// The stream the sender makes of frames: sequence numbers, keyframes and
// epochs, envelopes, heartbeats, quality hand-over, a transport that closes
// in the middle of a frame, and tiles too large to send as coded. Every test
// ends by reading the whole stream back with the stream reader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/sim/sim_clock.h"
#include "tests/tiles/tile_stream_sender_rig.h"
#include "tests/support/text_count.h"

namespace ksv::agent {
namespace {

using ::testing::ElementsAre;
using ::testing::Each;
using ::testing::HasSubstr;
using testing::NoiseFrame;
using testing::SenderRig;
using testing::TileStreamReader;

class TileStreamSenderTest : public ::testing::Test {
protected:
    platform::sim::ScopedSimClock clock;
};

TEST_F(TileStreamSenderTest, FirstFrameIsAKeyframeUnderTheFirstEpoch) {
    SenderRig rig;
    EXPECT_EQ(rig.sender->SendHeartbeat(), 5);
    EXPECT_THAT(rig.channel->messages.back(), ElementsAre(0x04, 0, 0, 0, 0));

    const NoiseFrame frame(128, 64);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(rig.Send(frame), 2000);
    EXPECT_THAT(::testing::internal::GetCapturedStdout(),
                HasSubstr(" INF [tiles] frame seq=0 tiles=2/2 lossless=0 bytes=2000 enc=0ms backlog=0KB keyframe\n"));
    ASSERT_GE(rig.channel->messages.size(), 2u);
    EXPECT_THAT(rig.channel->messages[1], ElementsAre(0x05, 0, 0, 0, 1, 0x00, 0x80, 0x00, 0x40,                  //
                                                      0x01, 0, 0, 0, 0, 0x01, 0x00, 0x80, 0x00, 0x40, 0x00, 0x40,  //
                                                      0x00, 0x02));

    EXPECT_EQ(rig.sender->SendHeartbeat(), 14);
    EXPECT_THAT(rig.channel->messages.back(), ElementsAre(0x05, 0, 0, 0, 1, 0x00, 0x80, 0x00, 0x40, 0x04, 0, 0, 0, 1));

    TileStreamReader reader = rig.ReadStream();
    ASSERT_TRUE(reader.Ok()) << reader.Error();
    ASSERT_EQ(reader.Frames().size(), 1u);
    EXPECT_TRUE(reader.Frames()[0].keyframe);
    ASSERT_EQ(reader.Frames()[0].tiles.size(), 2u);
    EXPECT_EQ(reader.Frames()[0].tiles[1].x, 64);
    EXPECT_EQ(reader.Frames()[0].tiles[1].kind, static_cast<uint8_t>(TileKind::Jpeg));
}

TEST_F(TileStreamSenderTest, OnlyFramesWithChangesTakeASequenceNumber) {
    SenderRig rig;
    NoiseFrame frame(128, 64);
    EXPECT_EQ(rig.Send(frame), 2000);
    const size_t messagesAfterKeyframe = rig.channel->messages.size();
    EXPECT_EQ(rig.Send(frame), 0);
    EXPECT_EQ(rig.channel->messages.size(), messagesAfterKeyframe);

    frame.Repaint(70, 10, 5, 5, 2);
    EXPECT_EQ(rig.Send(frame), 1000);
    EXPECT_EQ(rig.sender->SendHeartbeat(), 14);
    EXPECT_THAT(rig.channel->messages.back(), ElementsAre(0x05, 0, 0, 0, 1, 0x00, 0x80, 0x00, 0x40, 0x04, 0, 0, 0, 2));

    TileStreamReader reader = rig.ReadStream();
    ASSERT_TRUE(reader.Ok()) << reader.Error();
    ASSERT_EQ(reader.Frames().size(), 2u);
    EXPECT_EQ(reader.Frames()[1].sequence, 1u);
    EXPECT_FALSE(reader.Frames()[1].keyframe);
    ASSERT_EQ(reader.Frames()[1].tiles.size(), 1u);
    EXPECT_EQ(reader.Frames()[1].tiles[0].index, 1);
}

TEST_F(TileStreamSenderTest, SizeChangesAndRequestsMakeKeyframesUnderNewEpochs) {
    SenderRig rig;
    const NoiseFrame wide(128, 64);
    const NoiseFrame small(64, 64);
    EXPECT_GT(rig.Send(wide), 0);
    EXPECT_GT(rig.Send(small), 0);  // new size: a new encoder and a keyframe
    EXPECT_EQ(rig.Send(small), 0);
    rig.sender->RequestKeyframe();
    EXPECT_EQ(rig.Send(small), 1000);
    EXPECT_EQ(rig.Send(small), 0);
    EXPECT_EQ(rig.sender->SendHeartbeat(), 14);
    // The heartbeat's envelope names the current stream size and epoch.
    EXPECT_THAT(rig.channel->messages.back(), ElementsAre(0x05, 0, 0, 0, 3, 0x00, 0x40, 0x00, 0x40, 0x04, 0, 0, 0, 3));

    TileStreamReader reader = rig.ReadStream();
    ASSERT_TRUE(reader.Ok()) << reader.Error();
    ASSERT_EQ(reader.Frames().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(reader.Frames()[i].keyframe);
        EXPECT_EQ(reader.Frames()[i].epoch, i + 1);
    }
    EXPECT_EQ(reader.Frames()[1].width, 64);
    EXPECT_EQ(reader.Frames()[2].tiles.size(), 1u);
}

TEST_F(TileStreamSenderTest, QualityAndGrayscaleReachTheEncoder) {
    SenderRig rig;
    rig.sender->SetQuality(0, 1000, -1);
    NoiseFrame frame(128, 64);
    rig.Send(frame);
    EXPECT_THAT(rig.codec.Qualities('J'), ElementsAre(1, 1));

    rig.sender->SetQuality(77, 256, -1);  // a live encoder follows at once
    frame.Repaint(0, 0, 8, 8, 5);
    rig.Send(frame);
    EXPECT_THAT(rig.codec.Qualities('J'), ElementsAre(1, 1, 77));

    rig.codec.calls.clear();
    rig.Send(NoiseFrame(64, 128));  // a new encoder starts from the current values
    EXPECT_THAT(rig.codec.Qualities('J'), ElementsAre(77, 77));

    EXPECT_FALSE(rig.sender->SetGrayscale(false));
    EXPECT_TRUE(rig.sender->SetGrayscale(true));
    EXPECT_FALSE(rig.sender->SetGrayscale(true));
    EXPECT_TRUE(rig.ReadStream().Ok());
}

TEST_F(TileStreamSenderTest, CoarseAndLosslessRefineRequestsReachTheEncoder) {
    SenderRig rig;
    NoiseFrame frame(256, 192);  // 12 tiles: 6 changed ones make a coarse frame
    EXPECT_FALSE(rig.sender->HasRefinableTiles());  // no encoder yet
    rig.Send(frame);
    EXPECT_FALSE(rig.sender->LastFrameCoarse());
    EXPECT_TRUE(rig.sender->HasRefinableTiles());  // every tile went out as JPEG

    rig.codec.calls.clear();
    frame.Repaint(0, 0, 256, 192, 2);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(rig.Send(frame), 12000);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // small coarse frames are not logged
    EXPECT_TRUE(rig.sender->LastFrameCoarse());
    EXPECT_THAT(rig.codec.Qualities('J'), Each(30));

    rig.codec.calls.clear();
    rig.sender->RequestCoarseRefine();
    EXPECT_EQ(rig.Send(frame), 12000);  // the same picture, now at full quality
    EXPECT_FALSE(rig.sender->LastFrameCoarse());
    EXPECT_THAT(rig.codec.Qualities('J'), Each(90));
    rig.sender->RequestCoarseRefine();  // nothing coarse is left
    EXPECT_EQ(rig.Send(frame), 0);

    // Noise does not fit the refine budget losslessly: every photographic
    // tile is tried once, rejected, and nothing is sent.
    rig.sender->RequestLosslessRefine();
    EXPECT_EQ(rig.Send(frame), 0);
    EXPECT_FALSE(rig.sender->HasRefinableTiles());

    TileStreamReader reader = rig.ReadStream();
    ASSERT_TRUE(reader.Ok()) << reader.Error();
    EXPECT_EQ(reader.Frames().size(), 3u);
}

TEST_F(TileStreamSenderTest, TransportClosingInTheMiddleOfAFrame) {
    // Three tiles of 40000 bytes make three batches; the transport closes
    // after each possible number of IsOpen calls in turn.
    for (int closeAfter = 0; closeAfter <= 8; ++closeAfter) {
        SCOPED_TRACE("closes after " + std::to_string(closeAfter) + " IsOpen calls");
        SenderRig rig;
        rig.codec.jpegSize = [](int, int, int) { return size_t{40000}; };
        rig.channel->drainsInstantly = true;
        EXPECT_EQ(rig.Send(NoiseFrame(64, 64, 9)), 40000);  // a first frame that arrives whole
        rig.DrainAll();

        rig.channel->closeAfterIsOpenCalls = closeAfter;
        const int64_t bytes = rig.Send(NoiseFrame(192, 64));
        if (rig.channel->open) {
            EXPECT_EQ(bytes, 120000);
        } else {
            EXPECT_TRUE(bytes == 0 || bytes == 120000) << bytes;
            // Once closed, nothing is sent, counted or logged.
            const size_t delivered = rig.channel->messages.size();
            ::testing::internal::CaptureStdout();
            EXPECT_EQ(rig.sender->PumpPending(), 0);
            EXPECT_EQ(rig.sender->SendHeartbeat(), 0);
            EXPECT_EQ(rig.Send(NoiseFrame(64, 64, 3)), 0);
            EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
            EXPECT_EQ(rig.channel->messages.size(), delivered);
        }
        EXPECT_EQ(rig.channel->sendsWhileClosed, 0);

        TileStreamReader reader = rig.ReadStream();
        EXPECT_TRUE(reader.Ok()) << reader.Error();
        EXPECT_GE(reader.Frames().size(), 1u);
    }
}

TEST_F(TileStreamSenderTest, FragmentationIsLoggedOnce) {
    SenderRig rig;
    rig.codec.jpegSize = [](int, int, int) { return size_t{20000}; };
    ::testing::internal::CaptureStdout();
    NoiseFrame frame(64, 64);
    rig.Send(frame);
    rig.DrainAll();
    frame.Repaint(0, 0, 64, 64, 4);
    rig.Send(frame);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(test_support::Count(log, "[tiles] v3 fragmentation active"), 1u);
    EXPECT_THAT(log, HasSubstr("INF [tiles] v3 fragmentation active: 20022 B message split into 2 fragments of at "
                               "most 16384 B\n"));

    TileStreamReader reader = rig.ReadStream();
    ASSERT_TRUE(reader.Ok()) << reader.Error();
    EXPECT_EQ(reader.ReassembledMessages(), 2u);
    EXPECT_EQ(reader.LongestMessage(), 16384u);
}

TEST_F(TileStreamSenderTest, UnderV2AndBareProtocolsNothingIsFragmented) {
    for (const std::string protocol : {"kestrava.tiles.v2", "plain"}) {
        SCOPED_TRACE(protocol);
        SenderRig rig(protocol);
        rig.codec.jpegSize = [](int, int, int) { return size_t{70000}; };
        rig.Send(NoiseFrame(64, 64));
        TileStreamReader reader = rig.ReadStream();
        ASSERT_TRUE(reader.Ok()) << reader.Error();
        EXPECT_EQ(reader.Fragments(), 0u);
        EXPECT_EQ(reader.Envelopes(), protocol == "plain" ? 0u : 2u);
        EXPECT_EQ(reader.LongestMessage(), (protocol == "plain" ? 0u : 9u) + 7 + 15 + 70000);
    }
}

// The largest tile a one-tile batch can carry makes a message of exactly the
// fragment limit; one byte more and the tile must be coded again to fit.
TEST_F(TileStreamSenderTest, LargestCarriableTileGoesOutInFragments) {
    SenderRig rig;
    rig.codec.jpegSize = [](int, int, int) { return size_t{8388586}; };
    EXPECT_EQ(rig.Send(NoiseFrame(64, 64)), 8388586);
    TileStreamReader reader = rig.ReadStream();
    ASSERT_TRUE(reader.Ok()) << reader.Error();
    EXPECT_EQ(reader.Fragments(), 513u);
    ASSERT_EQ(reader.Frames().size(), 1u);
    EXPECT_EQ(reader.Frames()[0].tiles[0].payload.size(), 8388586u);
}

TEST_F(TileStreamSenderTest, OversizedTileIsCodedAgainUntilItFits) {
    SenderRig rig;
    // Too large down to quality 22: 90 and 45 fail, 22 fits.
    rig.codec.jpegSize = [](int, int, int quality) { return quality > 30 ? size_t{8388587} : size_t{3000}; };
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(rig.Send(NoiseFrame(64, 64)), 3000);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(rig.codec.Qualities('J'), ElementsAre(90, 45, 22));
    EXPECT_THAT(log, HasSubstr("[tiles] tile 0 recoded as JPEG: 8388587 B payload is too large to send"));

    TileStreamReader reader = rig.ReadStream();
    ASSERT_TRUE(reader.Ok()) << reader.Error();
    ASSERT_EQ(reader.Frames().size(), 1u);
    ASSERT_EQ(reader.Frames()[0].tiles.size(), 1u);
    EXPECT_EQ(reader.Frames()[0].tiles[0].payload.size(), 3000u);
}

TEST_F(TileStreamSenderTest, TileThatCannotFitIsLeftOutAndNotCounted) {
    SenderRig rig;
    // 64 x 100 with tiles of 64: a full tile and one 36 rows high; only the
    // full one is too large at any quality.
    rig.codec.jpegSize = [](int, int height, int) { return height == 64 ? size_t{9000000} : size_t{1000}; };
    ::testing::internal::CaptureStdout();
    NoiseFrame frame(64, 100);
    EXPECT_EQ(rig.Send(frame), 1000);
    frame.Repaint(0, 0, 64, 100, 8);
    EXPECT_EQ(rig.Send(frame), 1000);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(test_support::Count(log, "[tiles] tile 0 left out: 9000000 B payload is too large to send"), 1u);

    TileStreamReader reader = rig.ReadStream();
    ASSERT_TRUE(reader.Ok()) << reader.Error();
    ASSERT_EQ(reader.Frames().size(), 2u);
    for (const auto& streamFrame : reader.Frames()) {
        EXPECT_EQ(streamFrame.declaredTiles, 1);
        EXPECT_EQ(streamFrame.tiles[0].index, 1);
    }
}

TEST_F(TileStreamSenderTest, KeyframeThatCannotGoOutStaysDue) {
    SenderRig rig;
    rig.codec.jpegSize = [](int, int, int) { return size_t{9000000}; };
    const NoiseFrame frame(64, 64);
    EXPECT_EQ(rig.Send(frame), 0);
    EXPECT_TRUE(rig.channel->messages.empty());
    rig.codec.jpegSize = [](int, int, int) { return size_t{1000}; };
    // The same picture again: without the pending keyframe the encoder
    // would find nothing changed and the viewer would never get it.
    EXPECT_EQ(rig.Send(frame), 1000);
    TileStreamReader reader = rig.ReadStream();
    ASSERT_TRUE(reader.Ok()) << reader.Error();
    ASSERT_EQ(reader.Frames().size(), 1u);
    EXPECT_TRUE(reader.Frames()[0].keyframe);
    EXPECT_EQ(reader.Frames()[0].epoch, 1u);
}

TEST_F(TileStreamSenderTest, WithoutACodecAnOversizedTileIsLeftOut) {
    auto channel = std::make_shared<testing::FakeTileChannel>();
    TileOptions options;
    options.strips = 1;
    TileStreamSender sender(std::make_unique<testing::FakeTileTransport>(channel), nullptr, options);
    // One strip of 1450 x 1450 random bytes, alpha included: no coding
    // without a codec brings its 8410000 bytes below the limit.
    std::vector<uint8_t> pixels(size_t{1450} * 1450 * 4);
    std::mt19937 rng(5);
    for (uint8_t& byte : pixels) byte = static_cast<uint8_t>(rng());
    const CapturedFrame frame = testing::FrameOver(pixels, 1450, 1450);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(sender.SendFrame(frame), 0);
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("[tiles] tile 0 left out: "));
    EXPECT_TRUE(channel->messages.empty());
    EXPECT_FALSE(sender.HasPending());
}

}  // namespace
}  // namespace ksv::agent
