// The viewer's control messages as the session handles them: bad payloads,
// the view-only rule, monitor selection, pointer display, clipboard text,
// Ctrl+Alt+Del, repaint requests and quality reports.
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"
#include "tests/support/session_rig.h"
#include "tests/support/text_count.h"

namespace ksv::agent::testing {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

ControlMessage Message(ControlMessageType type) {
    ControlMessage message;
    message.t = static_cast<int32_t>(type);
    return message;
}

ControlMessage Typed(int32_t type) {
    ControlMessage message;
    message.t = type;
    return message;
}

bool FirstFrameArrived(const ViewerInbox& in) { return !in.tiles.Frames().empty(); }

TEST(ControlDispatchTest, PayloadsThatAreNotOneObjectAreLoggedAndTheSessionGoesOn) {
    SessionRig rig;
    CaptureStdout();
    rig.Start();
    rig.SendRaw(Channel::Control, "[1,2]");
    rig.SendRaw(Channel::Control, "not json");
    EXPECT_TRUE(rig.Sync());
    rig.Finish();
    const std::string log = GetCapturedStdout();
    EXPECT_EQ(test_support::Count(log, "WRN [session] bad control message"), 2u) << log;
    EXPECT_TRUE(rig.input->Batches().empty());
}

TEST(ControlDispatchTest, ViewOnlySessionsRejectEverythingButViewingMessages) {
    SessionOptions options;
    options.viewOnly = true;
    SessionRig rig(options);
    CaptureStdout();
    rig.Start();
    ASSERT_TRUE(rig.inbox.WaitFor(FirstFrameArrived));
    const size_t framesBefore = [&] {
        size_t frames = 0;
        rig.inbox.WaitFor([&](const ViewerInbox& in) { return (frames = in.tiles.Frames().size()), true; });
        return frames;
    }();

    ControlMessage key = Message(ControlMessageType::Key);
    key.vk = 0x41;
    key.down = true;
    ControlMessage clip = Message(ControlMessageType::Clipboard);
    clip.data = "from the viewer";
    for (const ControlMessage& refused : {key, clip, Typed(6), Typed(-1), Typed(17),
                                          Message(ControlMessageType::CtrlAltDel),
                                          Message(ControlMessageType::Credentials)}) {
        rig.SendControl(refused);
    }
    // Viewing messages still pass: a repaint request brings a keyframe.
    rig.SendControl(Message(ControlMessageType::Repaint));
    ControlMessage cursor = Message(ControlMessageType::Cursor);
    cursor.show = true;
    rig.SendControl(cursor);
    EXPECT_TRUE(rig.Sync());
    EXPECT_TRUE(rig.inbox.WaitFor([&](const ViewerInbox& in) {
        return in.tiles.Frames().size() > framesBefore && in.tiles.Frames().back().keyframe;
    }));
    rig.Finish();
    const std::string log = GetCapturedStdout();

    for (const char* line : {"[session] viewer command rejected: 1", "[session] viewer command rejected: 3",
                             "[session] viewer command rejected: 6", "[session] viewer command rejected: -1",
                             "[session] viewer command rejected: 17", "[session] viewer command rejected: 11",
                             "[session] viewer command rejected: 13"}) {
        EXPECT_EQ(test_support::Count(log, std::string(line) + "\n"), 1u) << line;
    }
    EXPECT_NE(log.find("[tiles] repaint requested by the supporter"), std::string::npos);
    EXPECT_TRUE(rig.input->Batches().empty());
    EXPECT_EQ(rig.clipboard->SetTextCalls(), 0);
    EXPECT_EQ(rig.secureAttention->Requests(), 0);
}

// A viewer that sends nothing but malformed frames gets a few lines a second
// into the log, and every other frame is counted.
TEST(ControlDispatchTest, AFloodOfBadMessagesIsCountedInsteadOfLoggedLineByLine) {
    SessionRig rig;
    CaptureStdout();
    rig.Start();
    constexpr int kSent = 500;
    for (int i = 0; i < kSent; ++i) rig.SendRaw(Channel::Control, "x");
    EXPECT_TRUE(rig.Sync());
    rig.Finish();
    const std::string log = GetCapturedStdout();

    const size_t written = test_support::Count(log, "WRN [session] bad control message\n");
    size_t counted = 0;
    size_t countLines = 0;
    const std::string countText = "WRN [session] bad control message ... ";
    for (size_t at = log.find(countText); at != std::string::npos; at = log.find(countText, at + 1)) {
        counted += std::stoul(log.substr(at + countText.size()));
        ++countLines;
    }
    EXPECT_GE(countLines, 1u);
    EXPECT_EQ(written + counted, static_cast<size_t>(kSent)) << log;
    EXPECT_LE(written, countLines * LogRateLimiter::kLinesPerSecond + LogRateLimiter::kLinesPerSecond);
    EXPECT_EQ(test_support::Count(log, " more in the last second\n"), countLines);
}

TEST(ControlDispatchTest, InputTypesGoToTheInjectorAndUnknownTypesAreDroppedQuietly) {
    SessionRig rig;
    CaptureStdout();
    rig.Start();
    for (int32_t type : {6, 7, 8, 12, 14, 15, 17, -1}) rig.SendControl(Typed(type));
    ControlMessage key = Message(ControlMessageType::Key);
    key.vk = 0x41;
    key.down = true;
    rig.SendControl(key);
    key.down = false;
    rig.SendControl(key);
    EXPECT_TRUE(rig.Sync());
    EXPECT_TRUE(rig.input->WaitForBatches(2, std::chrono::seconds(10)));
    rig.Finish();
    const std::string log = GetCapturedStdout();
    EXPECT_EQ(log.find("rejected"), std::string::npos);
    EXPECT_EQ(log.find("bad control message"), std::string::npos);
}

TEST(ControlDispatchTest, MonitorSelectionIsAnsweredAndSwitchesCaptureWithAKeyframe) {
    SessionRig rig;
    CaptureStdout();
    rig.Start();
    ASSERT_TRUE(rig.inbox.WaitFor(FirstFrameArrived));

    // Out of range: no answer. The final selection's answer shows that the
    // two before it were handled.
    for (int32_t index : {-2, 2, 1}) {
        ControlMessage select = Message(ControlMessageType::SelectMonitor);
        select.index = index;
        rig.SendControl(select);
    }
    ASSERT_TRUE(rig.inbox.WaitFor([](const ViewerInbox& in) {
        return in.CountControl(ControlMessageType::MonitorInfo) >= 2 && !in.tiles.Frames().empty() &&
               in.tiles.Frames().back().width == 256 && in.tiles.Frames().back().keyframe;
    }));
    // The same monitor again changes nothing in the loop.
    EXPECT_TRUE(rig.Sync());
    rig.Finish();
    const std::string log = GetCapturedStdout();

    const ViewerInbox& in = rig.inbox;
    ASSERT_EQ(in.CountControl(ControlMessageType::MonitorInfo), 3u);
    for (const ControlMessage& info : in.control) {
        if (info.t != static_cast<int32_t>(ControlMessageType::MonitorInfo)) continue;
        EXPECT_EQ(info.count, 2);
    }
    EXPECT_EQ(in.control[1].index, 1);
    EXPECT_EQ(test_support::Count(log, "[session] switched capture to monitor 1 bounds=(256,0) 256x128"), 1u) << log;
    EXPECT_TRUE(in.tiles.Ok()) << in.tiles.Error();
}

TEST(ControlDispatchTest, ClipboardTextFromTheViewerGoesOnTheClipboardAndIsNotSentBack) {
    SessionRig rig;
    rig.Start();
    ControlMessage clip = Message(ControlMessageType::Clipboard);
    clip.data = "pasted text";
    rig.SendControl(clip);
    // Without data: nothing to put there.
    rig.SendControl(Message(ControlMessageType::Clipboard));
    EXPECT_TRUE(rig.Sync());
    // Placed by the clipboard's writer, not on the reader thread.
    EXPECT_TRUE(rig.clipboard->WaitForSetTextCalls(1));
    EXPECT_EQ(rig.clipboard->Content(), platform::Utf8ToUtf16("pasted text"));
    EXPECT_EQ(rig.clipboard->SetTextCalls(), 1);
    // Long enough for several watcher polls.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    rig.Finish();
    EXPECT_EQ(rig.inbox.CountControl(ControlMessageType::Clipboard), 0u);
}

// Another program owns the clipboard and has hung, so every open of it
// waits: the session still starts, and the messages behind a clipboard
// text are handled while the text waits for the clipboard.
TEST(ControlDispatchTest, AHungClipboardHoldsUpNeitherTheStartNorTheMessagesBehindAText) {
    SessionRig rig;
    // Long enough that nothing but the wait for the clipboard outlasts it.
    rig.clipboard->HoldOpens(platform::sim::SimClipboard::Held::Everything, std::chrono::seconds(30));
    CaptureStdout();
    rig.Start();
    ControlMessage clip = Message(ControlMessageType::Clipboard);
    clip.data = "pasted while held";
    rig.SendControl(clip);
    rig.SendControl(Message(ControlMessageType::Repaint));
    ControlMessage move = Message(ControlMessageType::Mouse);
    move.x = 100;
    move.y = 200;
    rig.SendControl(move);
    EXPECT_TRUE(rig.Sync());
    EXPECT_TRUE(rig.input->WaitForBatches(1, std::chrono::seconds(20)));
    // All of that while the clipboard was held throughout.
    EXPECT_TRUE(rig.clipboard->OpensHeld());
    EXPECT_EQ(rig.clipboard->SetTextCalls(), 0);
    rig.clipboard->ReleaseOpens();
    EXPECT_TRUE(rig.clipboard->WaitForSetTextCalls(1));
    EXPECT_EQ(rig.clipboard->Content(), platform::Utf8ToUtf16("pasted while held"));
    rig.Finish();
    EXPECT_NE(GetCapturedStdout().find("[tiles] repaint requested by the supporter"), std::string::npos);
}

TEST(ControlDispatchTest, CtrlAltDelReportsWhatTheSystemOffers) {
    struct Case {
        platform::SecureAttentionResult result;
        const char* line;
    };
    for (const Case& c : {Case{platform::SecureAttentionResult::Requested,
                               "INF [session] raised the secure attention sequence"},
                          Case{platform::SecureAttentionResult::LibraryMissing,
                               "WRN [session] Ctrl+Alt+Del is unavailable: sas.dll did not load"},
                          Case{platform::SecureAttentionResult::EntryMissing,
                               "WRN [session] sas.dll has no SendSAS export"}}) {
        SessionRig rig;
        rig.secureAttention->SetResult(c.result);
        CaptureStdout();
        rig.Start();
        rig.SendControl(Message(ControlMessageType::CtrlAltDel));
        EXPECT_TRUE(rig.Sync());
        rig.Finish();
        const std::string log = GetCapturedStdout();
        EXPECT_EQ(rig.secureAttention->Requests(), 1);
        EXPECT_EQ(test_support::Count(log, c.line), 1u) << c.line;
    }
}

TEST(ControlDispatchTest, RepaintWithoutATileChannelDoesNothing) {
    SessionRig rig;
    CaptureStdout();
    rig.agentConnection->open = false;  // as after a failed write
    rig.session->OnControlMessage(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>("{\"t\":16}"), 8));
    ControlMessage report = Message(ControlMessageType::QualityReport);
    report.kbps = 5000;
    report.preset = "datasaver";
    const std::string text = SerializeControlMessage(report);
    rig.session->OnControlMessage(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    rig.Finish();
    const std::string log = GetCapturedStdout();
    EXPECT_EQ(log.find("repaint requested"), std::string::npos);
    EXPECT_NE(log.find("preset=DataSaver active=no tile channel; target="), std::string::npos) << log;
    EXPECT_EQ(log.find("[quality] tileQ="), std::string::npos);
}

}  // namespace
}  // namespace ksv::agent::testing
