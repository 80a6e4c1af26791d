#include "session/clipboard_sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sim/sim_clipboard.h"
#include "platform/sim/sim_desktop.h"
#include "platform/text.h"
#include "tests/support/gated_clock.h"

namespace ksv::agent {
namespace {

using namespace std::chrono_literals;

// A watcher on the simulated clipboard whose 250 ms polls the test runs one
// at a time.
class ClipboardSyncTest : public ::testing::Test {
protected:
    ClipboardSyncTest() : clock_(250ms) {}

    ~ClipboardSyncTest() override {
        clock_->OpenGate();
        sync_.Stop();
        // No path leaves the clipboard open or works on it unopened.
        EXPECT_FALSE(clipboard_->IsOpen());
        EXPECT_EQ(clipboard_->CallsWhileClosed(), 0);
    }

    void Start() {
        sync_.Start([this](const std::string& text) {
            std::lock_guard<std::mutex> lock(sentMutex_);
            sent_.push_back(text);
        });
        ASSERT_TRUE(clock_->WaitAtGate());
    }

    void Poll() { ASSERT_TRUE(clock_->RunPass()); }

    std::vector<std::string> Sent() {
        std::lock_guard<std::mutex> lock(sentMutex_);
        return sent_;
    }

    test_support::ScopedGatedClock clock_;
    platform::sim::ScopedSimClipboard clipboard_;
    platform::sim::ScopedSimDesktops desktops_;
    ClipboardSync sync_;
    std::mutex sentMutex_;
    std::vector<std::string> sent_;
};

TEST_F(ClipboardSyncTest, SendsEachNewLocalTextOnce) {
    clipboard_->CopyText(L"at start");
    Start();
    Poll();
    // Copied again unchanged: still the text from the start.
    clipboard_->CopyText(L"at start");
    Poll();
    EXPECT_TRUE(Sent().empty());

    clipboard_->CopyText(L"caf\u00E9 \xD83D\xDE00");
    Poll();
    Poll();
    clipboard_->CopyText(L"caf\u00E9 \xD83D\xDE00");
    Poll();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"caf\xC3\xA9 \xF0\x9F\x98\x80"}));

    // An empty text differs from the last one and is sent as such.
    clipboard_->CopyText(L"");
    Poll();
    // Only an image: nothing to read, nothing sent, and the last text stays.
    clipboard_->CopyNonText();
    Poll();
    clipboard_->CopyText(L"");
    Poll();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"caf\xC3\xA9 \xF0\x9F\x98\x80", ""}));
}

TEST_F(ClipboardSyncTest, ViewerTextIsPlacedAndNotSentBack) {
    clipboard_->CopyText(L"same");
    Start();
    // Already on the clipboard: placed again, recognised.
    EXPECT_TRUE(sync_.SetText("same"));
    Poll();
    EXPECT_TRUE(sync_.SetText("from viewer"));
    EXPECT_EQ(clipboard_->Content(), L"from viewer");
    Poll();
    // Copied again on this machine later: the last seen text by now.
    clipboard_->CopyText(L"from viewer");
    Poll();
    // Two texts before one poll: the second is there and recognised.
    EXPECT_TRUE(sync_.SetText("one"));
    EXPECT_TRUE(sync_.SetText("two"));
    Poll();
    EXPECT_EQ(clipboard_->Content(), L"two");
    // An empty text is a text too (one NUL unit on the clipboard).
    EXPECT_TRUE(sync_.SetText(""));
    EXPECT_EQ(clipboard_->Content(), L"");
    Poll();
    EXPECT_TRUE(Sent().empty());
}

// The viewer's next texts arrive between the watcher's read of the clipboard
// and its look at what it read: whatever it read was the viewer's, and none
// of them goes back.
TEST_F(ClipboardSyncTest, ViewerTextsThatArriveWhileTheWatcherReadsAreNotSentBack) {
    struct Case {
        const char* name;
        std::vector<std::string> duringRead;
    };
    const std::vector<Case> cases = {
        {"one more text", {"two"}},
        {"two more texts", {"two", "three"}},
        {"the same text again", {"one"}},
    };
    Start();
    for (const Case& c : cases) {
        EXPECT_TRUE(sync_.SetText("one"));
        clipboard_->AfterNextReadCloses([&] {
            for (const std::string& text : c.duringRead) EXPECT_TRUE(sync_.SetText(text));
        });
        Poll();
        Poll();
        EXPECT_EQ(clipboard_->Content(), platform::Utf8ToUtf16(c.duringRead.back())) << c.name;
        EXPECT_TRUE(Sent().empty()) << c.name << ": " << Sent().front();
    }
    // Nothing stays remembered for good: a local copy of an earlier viewer
    // text, after the viewer's last one, is news again.
    clipboard_->CopyText(L"two");
    Poll();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"two"}));
}

TEST_F(ClipboardSyncTest, AnotherProgramsTextWinsAndTheViewersStaysExpected) {
    Start();
    EXPECT_TRUE(sync_.SetText("viewer"));
    clipboard_->CopyText(L"other program");
    Poll();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"other program"}));
    // The viewer's text is still expected: when it shows up, it is not sent.
    clipboard_->CopyText(L"viewer");
    Poll();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"other program"}));
    // Now it is no longer expected; copying it again after something else
    // is a local change.
    clipboard_->CopyText(L"x");
    Poll();
    clipboard_->CopyText(L"viewer");
    Poll();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"other program", "x", "viewer"}));
}

// The clipboard's owner has hung, so a change waits for it: the viewer's
// texts are handed over without waiting, the latest one wins, they are
// placed in the order they came and none comes back, while a local copy
// made meanwhile is still sent.
TEST_F(ClipboardSyncTest, PostedTextsWaitForAHungClipboardInTheWritersHandsAndTheLatestWins) {
    // Before the start: it waits for the writer.
    sync_.Post("before start");
    Start();
    ASSERT_TRUE(clipboard_->WaitForSetTextCalls(1));
    EXPECT_EQ(clipboard_->Content(), L"before start");

    clipboard_->HoldOpens(platform::sim::SimClipboard::Held::Changes, std::chrono::seconds(30));
    sync_.Post("one");
    ASSERT_TRUE(clipboard_->WaitForHeldOpen());
    sync_.Post("two");
    sync_.Post("three");
    clipboard_->CopyText(L"local");
    Poll();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"local"}));
    EXPECT_EQ(clipboard_->SetTextCalls(), 1);
    clipboard_->ReleaseOpens();
    // "one" was under way; "two" was replaced before the writer took it.
    ASSERT_TRUE(clipboard_->WaitForSetTextCalls(3));
    Poll();
    Poll();
    EXPECT_EQ(clipboard_->SetTextCalls(), 3);
    EXPECT_EQ(clipboard_->Content(), L"three");
    EXPECT_EQ(Sent(), (std::vector<std::string>{"local"}));
}

TEST_F(ClipboardSyncTest, TheViewersLastTextIsPlacedEvenWhenTheSessionEndsBeforeTheWriterTookIt) {
    Start();
    // The writer is held in its first text until after the end has begun.
    clipboard_->HoldOpens(platform::sim::SimClipboard::Held::Changes, 500ms);
    sync_.Post("under way");
    ASSERT_TRUE(clipboard_->WaitForHeldOpen());
    // The viewer's last text, sent just before it left.
    sync_.Post("last");
    clock_->OpenGate();
    sync_.Stop();
    EXPECT_EQ(clipboard_->SetTextCalls(), 2);
    EXPECT_EQ(clipboard_->Content(), L"last");
}

TEST_F(ClipboardSyncTest, TextThatDoesNotSurviveTheClipboardComesBackConverted) {
    Start();
    struct Case {
        std::string fromViewer;
        std::string sentBack;
    };
    const std::vector<Case> cases = {
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
        {std::string("cut\0here", 8), "cut"},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        EXPECT_TRUE(sync_.SetText(c.fromViewer));
        Poll();
        expected.push_back(c.sentBack);
    }
    EXPECT_EQ(Sent(), expected);
}

TEST_F(ClipboardSyncTest, BusyClipboardIsRetriedTenTimesThenGivenUp) {
    Start();
    clipboard_->SetBusy(true);
    const size_t sleepsBefore = clock_->Sleeps().size();
    EXPECT_FALSE(sync_.SetText("lost"));
    const auto sleeps = clock_->Sleeps();
    ASSERT_EQ(sleeps.size() - sleepsBefore, 10u);
    for (size_t i = sleepsBefore; i < sleeps.size(); ++i) EXPECT_EQ(sleeps[i], 20ms);
    int busyOpens = 0;
    for (const std::string& call : clipboard_->Calls()) busyOpens += call == "open-busy";
    EXPECT_EQ(busyOpens, 10);
    EXPECT_EQ(clipboard_->SetTextCalls(), 0);
    clipboard_->SetBusy(false);

    // The failed text is not expected any more: the same text from another
    // program is a change to send.
    clipboard_->CopyText(L"lost");
    Poll();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"lost"}));

    // Busy for a few tries only: the text gets through.
    clipboard_->BusyForOpens(3);
    EXPECT_TRUE(sync_.SetText("late"));
    EXPECT_EQ(clipboard_->Content(), L"late");
    Poll();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"lost"}));
}

TEST_F(ClipboardSyncTest, AChangeTheWatcherCannotReadIsSkippedForGood) {
    Start();
    clipboard_->CopyText(L"unread");
    clipboard_->BusyForOpens(10);
    Poll();
    Poll();
    EXPECT_TRUE(Sent().empty());
    clipboard_->CopyText(L"next");
    Poll();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"next"}));
}

TEST_F(ClipboardSyncTest, RefusedTextIsForgotten) {
    Start();
    clipboard_->SetSetTextFails(true);
    EXPECT_FALSE(sync_.SetText("refused"));
    clipboard_->SetSetTextFails(false);
    clipboard_->CopyText(L"refused");
    Poll();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"refused"}));
}

TEST_F(ClipboardSyncTest, WatcherAttachesOnceAndGoesHomeWhenStopped) {
    Start();
    Poll();
    EXPECT_EQ(desktops_->Opens(), 1);
    EXPECT_EQ(desktops_->OpenHandles().size(), 1u);
    clock_->OpenGate();
    sync_.Stop();
    sync_.Stop();
    EXPECT_TRUE(desktops_->OpenHandles().empty());
    EXPECT_EQ(desktops_->BadCloses(), 0);
    // Setting works in every state.
    EXPECT_TRUE(sync_.SetText("after stop"));
    EXPECT_EQ(clipboard_->Content(), L"after stop");
}

TEST(ClipboardTextTest, ReadsTextUpToItsFirstNul) {
    platform::sim::ScopedSimClipboard clipboard;
    test_support::ScopedGatedClock clock(250ms);
    EXPECT_EQ(ReadClipboardText(), std::nullopt);
    clipboard->CopyText(std::wstring(L"ab\0cd", 5));
    EXPECT_EQ(ReadClipboardText(), "ab");
    clipboard->CopyNonText();
    EXPECT_EQ(ReadClipboardText(), std::nullopt);
    clipboard->CopyText(L"busy");
    clipboard->SetBusy(true);
    EXPECT_EQ(ReadClipboardText(), std::nullopt);
    EXPECT_FALSE(clipboard->IsOpen());
}

TEST_F(ClipboardSyncTest, ALocalTextTooLargeToSendIsLoggedNotSent) {
    Start();
    ::testing::internal::CaptureStdout();
    clipboard_->CopyTooLarge(60u << 20);
    Poll();
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Sent().empty());
    EXPECT_NE(log.find("WRN [clipboard] a local text of 62914560 bytes or more is too large to send (at most 8388608 "
                       "bytes); not sent\n"),
              std::string::npos)
        << log;
}

TEST(ClipboardSyncStopTest, HandsTheViewersTextOnAndSaysWhatBecameOfIt) {
    struct Case {
        platform::ClipboardKeep result;
        const char* line;  // nullptr: no line
    };
    const std::vector<Case> cases = {
        {platform::ClipboardKeep::NotOurs, nullptr},
        {platform::ClipboardKeep::Kept,
         "INF [clipboard] the viewer's text stays on the clipboard after the agent\n"},
        {platform::ClipboardKeep::NoKeeper,
         "INF [clipboard] no clipboard manager runs: the viewer's text leaves the clipboard with the agent\n"},
        {platform::ClipboardKeep::Failed,
         "WRN [clipboard] the clipboard manager did not confirm that it saved the viewer's text\n"},
    };
    for (const Case& c : cases) {
        platform::sim::ScopedSimClipboard clipboard;
        clipboard->SetKeepResult(c.result);
        ClipboardSync sync;
        ::testing::internal::CaptureStdout();
        sync.Stop();
        sync.Stop();
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(clipboard->KeepAfterExitCalls(), 1);
        if (c.line) {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("[clipboard]"), std::string::npos) << log;
        }
    }
}

}  // namespace
}  // namespace ksv::agent
