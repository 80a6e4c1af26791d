// Which captured frames the capture loop encodes, on simulated time: the
// first frame, changes on an idle and on a busy link, change notices that
// bring no new pixels, repaint requests, and the settle and refine passes
// after a coarse frame; then the decision alone at its millisecond edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "session/encode_decision.h"
#include "tests/support/capture_loop_harness.h"
#include "tests/support/screen_content.h"

namespace ksv::agent::testing {
namespace {

constexpr int32_t kWidth = 256;
constexpr int32_t kHeight = 128;

ScreenPicture ChangedTile(int step) {
    return [step](int32_t x, int32_t y) { return x < 64 && y < 64 ? NoisePixel(step, 0) : Blocks(x, y); };
}

ControlMessage Repaint() {
    ControlMessage message;
    message.t = static_cast<int32_t>(ControlMessageType::Repaint);
    return message;
}

// Lossless: palette and zlib tiles only (a changed block, or a refine pass).
enum class Kind { Key, Coarse, Lossless, Mixed };

// A frame the viewer receives: queued within [from, to], of this kind.
struct Expected {
    int64_t from;
    int64_t to;
    Kind kind;
};

Kind KindOf(const StreamFrame& frame) {
    if (frame.keyframe) return Kind::Key;
    bool coarse = true;
    bool lossless = true;
    for (const StreamTile& tile : frame.tiles) {
        coarse = coarse && tile.kind == 3;
        lossless = lossless && (tile.kind == 1 || tile.kind == 2);
    }
    if (coarse) return Kind::Coarse;
    return lossless ? Kind::Lossless : Kind::Mixed;
}

struct DecisionCase {
    std::string name;
    std::function<void(CaptureLoopHarness&)> script;
    std::vector<Expected> frames;
};

// One capture every 33 ms while the screen changes or has changed within a
// second, every 125 ms after that.
TEST(EncodeDecisionTest, TheLoopEncodesWhatTheViewerLacksAndNothingElse) {
    const std::vector<DecisionCase> cases = {
        {"a still screen sends its first frame only", [](CaptureLoopHarness&) {}, {{0, 0, Kind::Key}}},
        {"a change on an idle link goes out at the next capture",
         [](CaptureLoopHarness& s) { s.ShowAt(1500, ChangedTile(1)); },
         {{0, 0, Kind::Key}, {1500, 1626, Kind::Lossless}}},
        {"a change notice without new pixels sends nothing", [](CaptureLoopHarness& s) { s.NoticeAt(1500); },
         {{0, 0, Kind::Key}}},
        {"a repaint request on a still screen sends a keyframe",
         [](CaptureLoopHarness& s) { s.ControlAt(1500, Repaint()); },
         {{0, 0, Kind::Key}, {1500, 1626, Kind::Key}}},
        {"on a busy link a run of changes waits, and the still frame after it carries its end",
         [](CaptureLoopHarness& s) {
             s.LinkHoldsFrom(250, 400);
             for (int step = 1; step <= 3; ++step) s.ShowAt(270 + 30 * step, ChangedTile(step));
         },
         {{0, 0, Kind::Key}, {300, 334, Kind::Lossless}, {360, 428, Kind::Lossless}}},
        {"the first change of a run goes out at once even while the link is busy",
         [](CaptureLoopHarness& s) {
             s.LinkHoldsFrom(0, 400);
             s.ShowAt(100, ChangedTile(1));
         },
         {{0, 0, Kind::Key}, {100, 134, Kind::Lossless}}},
        {"inside a long run on a busy link a frame goes out once the oldest unsent change is 100 ms old, then "
         "every changed frame",
         [](CaptureLoopHarness& s) {
             s.LinkHoldsFrom(250, 400);
             for (int step = 1; step <= 11; ++step) s.ShowAt(270 + 30 * step, ChangedTile(step));
         },
         {{0, 0, Kind::Key},
          {300, 334, Kind::Lossless},
          {430, 470, Kind::Lossless},
          {464, 504, Kind::Lossless},
          {498, 538, Kind::Lossless},
          {532, 572, Kind::Lossless},
          {566, 606, Kind::Lossless},
          {600, 640, Kind::Lossless}}},
        {"a doubled change notice after a coarse frame holds back neither settle nor refine",
         [](CaptureLoopHarness& s) {
             s.ShowAt(300, RefinablePhotoPixel);
             s.NoticeAt(320);
         },
         {{0, 0, Kind::Key},
          {300, 334, Kind::Coarse},
          {334, 400, Kind::Coarse},
          {368, 500, Kind::Lossless},
          {488, 650, Kind::Lossless},
          {608, 790, Kind::Lossless},
          {728, 930, Kind::Lossless}}},
        {"a coarse frame is settled by the next still frame, then refined losslessly 120 ms apart or more",
         [](CaptureLoopHarness& s) { s.ShowAt(300, RefinablePhotoPixel); },
         {{0, 0, Kind::Key},
          {300, 334, Kind::Coarse},
          {334, 368, Kind::Coarse},
          {368, 468, Kind::Lossless},
          {488, 620, Kind::Lossless},
          {608, 760, Kind::Lossless},
          {728, 900, Kind::Lossless}}},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureLoopHarness stage(kWidth, kHeight, Blocks);
        c.script(stage);
        stage.Start();
        ASSERT_TRUE(stage.RunUntil(3000));

        const std::vector<StreamFrame>& frames = stage.Stream().Frames();
        const std::vector<int64_t>& times = stage.FrameTimes();
        ASSERT_EQ(frames.size(), c.frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_GE(times[i], c.frames[i].from) << i;
            EXPECT_LE(times[i], c.frames[i].to) << i;
            EXPECT_EQ(KindOf(frames[i]), c.frames[i].kind) << i;
        }
        EXPECT_TRUE(stage.Stream().Ok()) << stage.Stream().Error();
    }
}

// The decision alone: each capture's time, whether it changed, and what the
// stream did with a chosen frame.
class DecisionEdgeTest : public ::testing::Test {
protected:
    static constexpr LinkState kIdle{.open = true, .idle = true, .refinable = false};
    static constexpr LinkState kBusy{.open = true, .idle = false, .refinable = false};
    static constexpr LinkState kRefinable{.open = true, .idle = true, .refinable = true};

    EncodeOutcome At(int64_t t, bool changed, const LinkState& link = kIdle, SentFrame sent = {100, false, true},
                     bool repaint = false) {
        return decision.Decide(t, changed, repaint, link, heartbeats, [&](const EncodeChoice&) { return sent; });
    }

    EncodeDecision decision;
    ChannelHeartbeats heartbeats;
};

TEST_F(DecisionEdgeTest, TheFirstFrameGoesOutEvenWhenTheScreenHasNotChanged) {
    EXPECT_FALSE(At(0, false, LinkState{}).choice.encode);
    // Nothing came of it: the next still capture is offered again.
    EXPECT_TRUE(At(33, false, kIdle, {0, false, false}).choice.encode);
    const EncodeOutcome first = At(66, false);
    EXPECT_TRUE(first.choice.encode);
    EXPECT_TRUE(first.firstFrame);
    EXPECT_EQ(decision.OfferedFrames(), 2);
    EXPECT_FALSE(At(99, false).choice.encode);
}

TEST_F(DecisionEdgeTest, OnABusyLinkARunOfChangesWaitsUntilItsOldestChangeIs100MsOld) {
    At(0, true);
    At(50, false);
    // A new run goes out at once; the next change starts the unsent run.
    EXPECT_TRUE(At(100, true, kBusy).choice.encode);
    EXPECT_FALSE(At(133, true, kBusy).choice.encode);
    EXPECT_FALSE(At(232, true, kBusy).choice.encode);
    EXPECT_TRUE(At(233, true, kBusy).choice.encode);
    // An idle link takes every change.
    EXPECT_TRUE(At(240, true, kIdle).choice.encode);
}

TEST_F(DecisionEdgeTest, TheScreenIsStillASecondAfterItsFirstUnchangedCapture) {
    At(0, true);
    At(500, false);
    EXPECT_FALSE(decision.StillForASecond(1499));
    EXPECT_TRUE(decision.StillForASecond(1500));
    decision.CaptureFailed();
    EXPECT_FALSE(decision.StillForASecond(5000));
}

TEST_F(DecisionEdgeTest, AfterACoarseFrameTheFirstStillFrameSettlesAtRaisedQuality) {
    At(0, true);
    At(100, true, kIdle, {100, true, true});
    const EncodeOutcome settle = At(133, false);
    EXPECT_TRUE(settle.choice.settle);
    EXPECT_TRUE(settle.choice.Raised());
    const FrameOrder order = settle.choice.Order();
    EXPECT_EQ(order.request, FrameRequest::CoarseRefine);
    EXPECT_TRUE(order.raised);
    EXPECT_FALSE(At(166, false).choice.settle);

    // A keyframe asked for on a changing screen is coded at the settings' quality.
    const EncodeOutcome repaint = At(200, true, kIdle, {100, false, true}, true);
    EXPECT_EQ(repaint.choice.Order().request, FrameRequest::Keyframe);
    EXPECT_FALSE(repaint.choice.Order().raised);
    EXPECT_TRUE(At(233, false, kIdle, {100, false, true}, true).choice.Order().raised);
}

TEST_F(DecisionEdgeTest, ARefineFollowsAnotherOnlyAfter120Ms) {
    At(0, true);
    const EncodeOutcome first = At(1000, false, kRefinable);
    EXPECT_TRUE(first.choice.refine);
    EXPECT_EQ(first.choice.Order().request, FrameRequest::LosslessRefine);
    EXPECT_FALSE(first.choice.Order().raised);
    EXPECT_FALSE(At(1119, false, kRefinable).choice.refine);
    EXPECT_TRUE(At(1120, false, kRefinable).choice.refine);
}

TEST_F(DecisionEdgeTest, AStillScreenIsOfferedForTheKeepaliveAndAHeartbeatGoesWhenItBringsNothing) {
    At(0, true);
    EXPECT_FALSE(At(999, false).choice.encode);
    const EncodeOutcome keepalive = At(1000, false, kIdle, {0, false, true});
    EXPECT_TRUE(keepalive.choice.keepaliveDue);
    EXPECT_TRUE(keepalive.heartbeatInstead);
    heartbeats.HeartbeatSent(1000);
    EXPECT_FALSE(At(1999, false).choice.encode);
}

}  // namespace
}  // namespace ksv::agent::testing
