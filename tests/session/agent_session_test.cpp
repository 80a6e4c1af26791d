// The session's life on the simulated machine over a loopback connection:
// what the viewer receives first, the tile stream, heartbeats, stopping, and
// the end of the connection.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/sim/sim_jpeg_library.h"
#include "platform/status_codes.h"
#include "platform/text.h"
#include "tests/support/session_rig.h"
#include "tests/support/tile_stream_canvas.h"
#include "tiles/wic_image_codec.h"

namespace ksv::agent::testing {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

bool PictureShows(const std::vector<StreamFrame>& frames, int width, int height, uint32_t seed, int left = 0) {
    TileStreamCanvas canvas;
    if (!canvas.ApplyAll(frames) || canvas.Width() != width || canvas.Height() != height) return false;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (test_support::PixelAt(canvas.Pixels().data(), width, x, y) != BlockPattern(left + x, y, seed)) {
                return false;
            }
        }
    }
    return true;
}

TEST(AgentSessionTest, ViewerGetsMonitorInfoFirstThenAKeyframeOfTheScreenAndLaterChanges) {
    SessionRig rig;
    rig.Start();
    ASSERT_TRUE(rig.inbox.WaitFor([](const ViewerInbox& in) { return !in.tiles.Frames().empty(); }));
    rig.Repaint(3);
    ASSERT_TRUE(rig.inbox.WaitFor([](const ViewerInbox& in) {
        return PictureShows(in.tiles.Frames(), 512, 128, 3);
    }));
    rig.Finish();

    const ViewerInbox& in = rig.inbox;
    ASSERT_FALSE(in.control.empty());
    EXPECT_EQ(in.control.front().t, static_cast<int32_t>(ControlMessageType::MonitorInfo));
    EXPECT_EQ(in.control.front().count, 2);
    EXPECT_EQ(in.control.front().index, -1);
    EXPECT_TRUE(in.tiles.Ok()) << in.tiles.Error();
    EXPECT_TRUE(in.tiles.Frames().front().keyframe);
    EXPECT_EQ(in.tiles.Frames().front().width, 512);
}

TEST(AgentSessionTest, StillScreenGetsTheLivenessHeartbeatAndThenOneEverySecond) {
    SessionRig rig;
    rig.Start();
    // The clock runs ten times fast: five heartbeats take about half a second.
    ASSERT_TRUE(rig.inbox.WaitFor([](const ViewerInbox& in) { return in.tiles.Heartbeats().size() >= 5; }));
    rig.Finish();
    const ViewerInbox& in = rig.inbox;
    ASSERT_TRUE(in.tiles.Ok()) << in.tiles.Error();
    ASSERT_FALSE(in.tiles.Frames().empty());
    // A still screen sends its one frame and then only heartbeats, each
    // naming the sequence number of the frame that would come next.
    for (const StreamHeartbeat& heartbeat : in.tiles.Heartbeats()) {
        EXPECT_LE(heartbeat.nextSequence, in.tiles.Frames().back().sequence + 1);
    }
    EXPECT_LE(in.tiles.Frames().size(), 3u);
}

TEST(AgentSessionTest, MonitorInfoNamesTheMonitorAskedForEvenWhenItDoesNotExist) {
    SessionOptions options;
    options.monitor = 7;
    SessionRig rig(options);
    CaptureStdout();
    rig.Start();
    ASSERT_TRUE(rig.inbox.WaitFor([](const ViewerInbox& in) { return !in.tiles.Frames().empty(); }));
    rig.Finish();
    const std::string log = GetCapturedStdout();

    ASSERT_FALSE(rig.inbox.control.empty());
    EXPECT_EQ(rig.inbox.control.front().count, 2);
    EXPECT_EQ(rig.inbox.control.front().index, 7);
    // Capture falls back to all displays and never tries to "switch" to 7.
    EXPECT_EQ(rig.inbox.tiles.Frames().front().width, 512);
    EXPECT_NE(log.find("[session] capture monitor=-1 bounds=(0,0) 512x128 virtual=(0,0) 512x128"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("switched capture"), std::string::npos);
}

TEST(AgentSessionTest, StopJoinsOnceAndEndsTheCaptureLoop) {
    SessionRig rig;
    CaptureStdout();
    rig.Start();
    EXPECT_TRUE(rig.session->running);
    ASSERT_TRUE(rig.inbox.WaitFor([](const ViewerInbox& in) { return !in.tiles.Frames().empty(); }));
    rig.session->Stop();
    EXPECT_FALSE(rig.session->running);
    rig.session->Stop();
    const std::string log = GetCapturedStdout();
    size_t ended = 0;
    for (size_t at = log.find("[session] capture loop ended"); at != std::string::npos;
         at = log.find("[session] capture loop ended", at + 1)) {
        ++ended;
    }
    EXPECT_EQ(ended, 1u);
    // The connection is still the serve command's to close.
    EXPECT_TRUE(rig.agentConnection->open);
}

TEST(AgentSessionTest, ViewerHangingUpEndsTheCaptureLoop) {
    SessionRig rig;
    rig.Start();
    ASSERT_TRUE(rig.inbox.WaitFor([](const ViewerInbox& in) { return !in.tiles.Frames().empty(); }));
    rig.viewerConnection->Close();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (rig.session->running && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(rig.agentConnection->open);
    EXPECT_FALSE(rig.session->running);
}

TEST(AgentSessionTest, WithoutAnyCapturerTheSessionRunsOnWithoutVideo) {
    SessionRig rig;
    rig.machine.surfaces().SetSurfaceCreationFails(true);
    CaptureStdout();
    rig.Start();
    // Control still works: a monitor selection is answered.
    EXPECT_TRUE(rig.Sync());
    EXPECT_TRUE(rig.session->running);
    rig.Finish();
    const std::string log = GetCapturedStdout();
    EXPECT_NE(log.find("[session] no screen capturer could be created; the session has no video"), std::string::npos);
    EXPECT_EQ(log.find("[session] capture loop ended"), std::string::npos);
    EXPECT_TRUE(rig.inbox.tiles.Frames().empty());
}

TEST(AgentSessionTest, ClipboardChangesReachTheViewerEvenInViewOnlySessions) {
    SessionOptions options;
    options.viewOnly = true;
    SessionRig rig(options);
    rig.Start();
    // The watcher counts what is on the clipboard when it starts as seen, so
    // a text copied before it began would never be sent: copy new texts
    // until one arrives.
    bool arrived = false;
    for (int copy = 0; copy < 50 && !arrived; ++copy) {
        rig.clipboard->CopyText(platform::Utf8ToUtf16("copied on the agent " + std::to_string(copy)));
        arrived = rig.inbox.WaitFor(
            [](const ViewerInbox& in) { return in.CountControl(ControlMessageType::Clipboard) > 0; },
            std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(arrived);
    rig.Finish();
    for (const ControlMessage& message : rig.inbox.control) {
        if (message.t != static_cast<int32_t>(ControlMessageType::Clipboard)) continue;
        EXPECT_EQ(message.mime, "text/plain");
        EXPECT_EQ(message.data.value_or("").rfind("copied on the agent ", 0), 0u);
    }
}

TEST(AgentSessionTest, ALocalTextThatEscapesBeyondOneControlMessageIsLoggedNotSent) {
    SessionRig rig;
    CaptureStdout();
    rig.Start();
    // Each control character takes six bytes once escaped.
    rig.session->SendClipboardText(std::string(2u << 20, '\x01'));
    rig.session->SendClipboardText("small");
    ASSERT_TRUE(rig.inbox.WaitFor(
        [](const ViewerInbox& in) { return in.CountControl(ControlMessageType::Clipboard) == 1; }));
    rig.Finish();
    const std::string log = GetCapturedStdout();
    EXPECT_NE(log.find("WRN [clipboard] a local text of 2097152 bytes is too large to send ("), std::string::npos)
        << log.substr(0, 4000);
    for (const ControlMessage& message : rig.inbox.control) {
        if (message.t == static_cast<int32_t>(ControlMessageType::Clipboard)) {
            EXPECT_EQ(message.data, "small");
        }
    }
}

TEST(AgentSessionTest, InputStillQueuedWhenTheSessionStopsIsDropped) {
    SessionRig rig;
    rig.Start();
    rig.input->Hold();
    ControlMessage key;
    key.t = static_cast<int32_t>(ControlMessageType::Key);
    key.vk = 0x10;
    key.down = true;
    rig.SendControl(key);
    ASSERT_TRUE(rig.input->WaitForBatches(1, std::chrono::seconds(10)));
    // Queued behind the press that is being injected.
    key.vk = 0x41;
    rig.SendControl(key);
    ASSERT_TRUE(rig.Sync());
    rig.session->Stop();
    rig.input->Release();
    rig.Finish();
    rig.session.reset();
    // The press, then only the release of what was held.
    const std::vector<platform::InputRecord> records = rig.input->Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1], platform::InputRecord::Keyboard(0x10, 0, platform::kKeyUp));
}

TEST(AgentSessionTest, WithoutAJpegCoderPhotographicScreensStillStreamLosslessly) {
    platform::sim::ScopedSimJpegLibrary jpeg;
    jpeg->SetUnavailable(platform::imaging::kClassNotRegistered);
    SessionRig rig;
    rig.machine.SetMonitors({{0, 0, 256, 128}, {256, 0, 512, 128}});
    rig.Start();
    ASSERT_TRUE(rig.inbox.WaitFor(
        [](const ViewerInbox& in) { return !in.tiles.Frames().empty() && in.tiles.Frames().front().Complete(); }));
    rig.Finish();
    const StreamFrame& frame = rig.inbox.tiles.Frames().front();
    EXPECT_TRUE(frame.Complete());
    for (const StreamTile& tile : frame.tiles) {
        // Palette or zlib only: no JPEG, and no WebP without the codec either.
        EXPECT_TRUE(tile.kind == 1 || tile.kind == 2) << static_cast<int>(tile.kind);
    }
    EXPECT_TRUE(jpeg->EncodeCalls().empty());
}

}  // namespace
}  // namespace ksv::agent::testing
