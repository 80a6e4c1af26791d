#include "session/input_injector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/input.h"
#include "platform/sim/sim_clock.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_display.h"
#include "platform/sim/sim_input.h"

namespace ksv::agent {
namespace {

using platform::InputRecord;
using platform::ScreenRect;
using platform::sim::SimMonitor;

constexpr uint32_t kUnicode = platform::kKeyUnicode;
constexpr uint32_t kUp = platform::kKeyUp;
constexpr uint32_t kExtended = platform::kKeyExtended;
constexpr uint32_t kAbsoluteMove = platform::kMouseMove | platform::kMouseVirtualDesk | platform::kMouseAbsolute;

InputRecord Key(uint16_t vk, uint32_t flags) { return InputRecord::Keyboard(vk, 0, flags); }
InputRecord Unit(uint16_t unit, bool up) { return InputRecord::Keyboard(0, unit, up ? kUnicode | kUp : kUnicode); }
InputRecord Mouse(int32_t dx, int32_t dy, int32_t data, uint32_t flags) {
    return InputRecord::Mouse(dx, dy, data, flags);
}

ControlMessage Text(std::optional<std::string> s) {
    ControlMessage message;
    message.t = static_cast<int32_t>(ControlMessageType::Text);
    message.s = std::move(s);
    return message;
}

ControlMessage KeyMessage(int32_t vk, bool down) {
    ControlMessage message;
    message.t = static_cast<int32_t>(ControlMessageType::Key);
    message.vk = vk;
    message.down = down;
    return message;
}

ControlMessage MouseMessage(int32_t x, int32_t y, std::optional<int32_t> btn = std::nullopt, bool down = false,
                            int32_t wheel = 0, int32_t hwheel = 0) {
    ControlMessage message;
    message.t = static_cast<int32_t>(ControlMessageType::Mouse);
    message.x = x;
    message.y = y;
    message.btn = btn;
    message.down = down;
    message.wheel = wheel;
    message.hwheel = hwheel;
    return message;
}

ControlMessage Credentials(std::optional<std::string> name, std::optional<std::string> s, bool run) {
    ControlMessage message;
    message.t = static_cast<int32_t>(ControlMessageType::Credentials);
    message.name = std::move(name);
    message.s = std::move(s);
    message.run = run;
    return message;
}

ControlMessage OfType(int32_t t) {
    ControlMessage message = Text("ignored");
    message.t = t;
    return message;
}

// The simulated machine the injector runs on: one 1920 x 1080 monitor unless
// a test sets others.
class InputInjectorTest : public ::testing::Test {
protected:
    InputInjectorTest() { display_->SetMonitors({SimMonitor{{0, 0, 1920, 1080}}}); }

    // Posts the messages to a new injector and destroys it, so that every
    // message is injected and what was held is released.
    std::vector<InputRecord> Inject(const std::vector<ControlMessage>& messages) {
        {
            InputInjector injector;
            for (const ControlMessage& message : messages) injector.Post(message);
        }
        return input_->Records();
    }

    platform::sim::ScopedSimClock clock_;
    platform::sim::ScopedSimDisplay display_;
    platform::sim::ScopedSimDesktops desktops_;
    platform::sim::ScopedSimInput input_;
};

struct MessageCase {
    const char* name;
    std::vector<ControlMessage> messages;
    std::vector<InputRecord> records;
};

TEST_F(InputInjectorTest, EachMessageKindGivesItsExactRecords) {
    const std::vector<MessageCase> cases = {
        {"text in UTF-16 units", {Text("H\xC3\xA9")}, {Unit('H', false), Unit('H', true), Unit(0xE9, false), Unit(0xE9, true)}},
        {"text beyond the BMP as surrogates",
         {Text("\xF0\x9F\x98\x80")},
         {Unit(0xD83D, false), Unit(0xD83D, true), Unit(0xDE00, false), Unit(0xDE00, true)}},
        {"control characters typed as units", {Text("\t\n")}, {Unit(0x09, false), Unit(0x09, true), Unit(0x0A, false), Unit(0x0A, true)}},
        {"empty or absent text", {Text(""), Text(std::nullopt)}, {}},
        {"extended key pressed and released", {KeyMessage(0x25, true), KeyMessage(0x25, false)}, {Key(0x25, kExtended), Key(0x25, kUp | kExtended)}},
        {"right Ctrl and keypad divide are extended", {KeyMessage(0xA3, false), KeyMessage(0x6F, false)}, {Key(0xA3, kUp | kExtended), Key(0x6F, kUp | kExtended)}},
        {"Enter, Num Lock and Print Screen are not", {KeyMessage(0x0D, false), KeyMessage(0x90, false), KeyMessage(0x2C, false)}, {Key(0x0D, kUp), Key(0x90, kUp), Key(0x2C, kUp)}},
        {"only the low 16 bits of vk", {KeyMessage(0x10041, false)}, {Key(0x41, kUp)}},
        {"release of a key never pressed", {KeyMessage(0x41, false)}, {Key(0x41, kUp)}},
        {"wheel wins over a button", {MouseMessage(0, 0, 0, true, 120)}, {Mouse(0, 0, 120, kAbsoluteMove | platform::kMouseWheel)}},
        {"horizontal wheel", {MouseMessage(0, 0, std::nullopt, false, 0, -240)}, {Mouse(0, 0, -240, kAbsoluteMove | platform::kMouseHWheel)}},
        {"left, right and middle buttons",
         {MouseMessage(0, 0, 0, true), MouseMessage(0, 0, 0, false), MouseMessage(0, 0, 1, true), MouseMessage(0, 0, 1, false),
          MouseMessage(0, 0, 2, true), MouseMessage(0, 0, 2, false)},
         {Mouse(0, 0, 0, kAbsoluteMove | platform::kMouseLeftDown), Mouse(0, 0, 0, kAbsoluteMove | platform::kMouseLeftUp),
          Mouse(0, 0, 0, kAbsoluteMove | platform::kMouseRightDown), Mouse(0, 0, 0, kAbsoluteMove | platform::kMouseRightUp),
          Mouse(0, 0, 0, kAbsoluteMove | platform::kMouseMiddleDown), Mouse(0, 0, 0, kAbsoluteMove | platform::kMouseMiddleUp)}},
        {"unknown button or none only moves", {MouseMessage(0, 0, 3, true), MouseMessage(0, 0, -1, true), MouseMessage(0, 0)},
         {Mouse(0, 0, 0, kAbsoluteMove), Mouse(0, 0, 0, kAbsoluteMove), Mouse(0, 0, 0, kAbsoluteMove)}},
        {"types that are not input", {OfType(9), OfType(3), OfType(7), OfType(-1), OfType(1000)}, {}},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        platform::sim::ScopedSimInput input;
        {
            InputInjector injector;
            for (const ControlMessage& message : c.messages) injector.Post(message);
        }
        EXPECT_EQ(input->Records(), c.records);
    }
}

TEST_F(InputInjectorTest, TextGoesOutAsOneBatchOrInPiecesOf256Units) {
    Inject({Text("abc"), KeyMessage(0x41, false)});
    auto batches = input_->Batches();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].records.size(), 6u);
    EXPECT_EQ(batches[1].records.size(), 1u);

    // A long text: 255 units and an emoji's pair, whose halves stay together.
    platform::sim::ScopedSimInput input;
    {
        InputInjector injector;
        injector.Post(Text(std::string(255, 'x') + "\xF0\x9F\x98\x80" + std::string(200, 'y')));
    }
    batches = input->Batches();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].records.size(), 2u * 257);
    EXPECT_EQ(batches[0].records.back(), Unit(0xDE00, true));
    EXPECT_EQ(batches[1].records.size(), 2u * 200);
}

TEST_F(InputInjectorTest, InputBeyondTheQueueBoundIsDroppedWithAWarningEveryFewSeconds) {
    input_->Hold();
    auto injector = std::make_unique<InputInjector>();
    injector->Post(Text("a"));
    ASSERT_TRUE(input_->WaitForBatches(1, std::chrono::seconds(10)));
    // The injector is stuck; the queue fills up with moves, then refuses.
    const size_t fit = InputInjector::kQueueBytes / sizeof(ControlMessage);
    ::testing::internal::CaptureStdout();
    for (size_t i = 0; i < fit + 50; ++i) injector->Post(MouseMessage(1, 1));
    clock_->Advance(std::chrono::milliseconds(5000));
    injector->Post(MouseMessage(2, 2));
    const std::string log = ::testing::internal::GetCapturedStdout();
    input_->Release();
    injector.reset();

    EXPECT_EQ(input_->Records().size(), 2u + fit);
    const std::string warning = "WRN [input] the viewer's input arrives faster than it can be injected: ";
    const size_t first = log.find(warning + "1 messages dropped (the queue holds at most 1048576 bytes)\n");
    ASSERT_NE(first, std::string::npos) << log;
    // The rest of the first few seconds' drops are counted in the next line.
    EXPECT_NE(log.find(warning + "50 messages dropped", first + 1), std::string::npos) << log;
    EXPECT_EQ(log.find(warning, log.find(warning + "50 messages") + 1), std::string::npos) << log;
}

TEST_F(InputInjectorTest, AMessageLargerThanTheWholeQueueIsRefusedWithItsSize) {
    // What a text of n bytes takes of the queue.
    const auto cost = [](size_t n) { return n + sizeof(ControlMessage); };
    const size_t fits = InputInjector::kQueueBytes - sizeof(ControlMessage);
    ::testing::internal::CaptureStdout();
    {
        InputInjector injector;
        // Into an empty queue: not a matter of speed.
        injector.Post(Text(std::string(1153434, 'x')));
        injector.Post(Text(std::string(fits + 1, 'y')));
        clock_->Advance(std::chrono::milliseconds(5000));
        injector.Post(Credentials(std::string(fits + 10, 'n'), std::string("s"), false));
        // Exactly the queue's size still goes in.
        injector.Post(Text(std::string(fits, 'z')));
    }
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(input_->Records().size(), 2u * fits);
    const std::string refusal = "WRN [input] a message of " + std::to_string(cost(1153434)) +
                                " bytes is larger than the whole input queue (at most 1048576 bytes) and is refused\n";
    const std::string counted =
        "WRN [input] 2 messages larger than the whole input queue (at most 1048576 bytes) were refused, the last of " +
        std::to_string(cost(fits + 10 + 1)) + " bytes\n";
    const size_t first = log.find(refusal);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find(counted, first), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

TEST_F(InputInjectorTest, StopDropsQueuedInputEndsTheTextAndStillReleasesWhatIsHeld) {
    input_->Hold();
    auto injector = std::make_unique<InputInjector>();
    injector->Post(KeyMessage(0x10, true));
    ASSERT_TRUE(input_->WaitForBatches(1, std::chrono::seconds(10)));
    // Stuck in the Shift press, with more input queued.
    injector->Post(MouseMessage(5, 5, 0, true));
    injector->Post(Text("queued"));
    injector->Stop();
    injector->Post(KeyMessage(0x42, true));
    input_->Release();
    injector.reset();
    auto batches = input_->Batches();
    ASSERT_EQ(batches.size(), 2u);
    // The press under way is told of the stop; the release is not cancelled.
    EXPECT_TRUE(batches[0].cancelled);
    EXPECT_EQ(batches[1].records, std::vector<InputRecord>{Key(0x10, kUp)});
    EXPECT_FALSE(batches[1].cancelled);
    // The keyboard map is given back after the releases.
    EXPECT_EQ(input_->GiveBackCalls(), 1);
    EXPECT_EQ(input_->BatchesBeforeGiveBack(), 2u);

    // A long text stops inside the piece being typed (the backend sees the
    // cancel) and types no further piece.
    platform::sim::ScopedSimInput input;
    input->Hold();
    injector = std::make_unique<InputInjector>();
    injector->Post(Text(std::string(5000, 'x')));
    ASSERT_TRUE(input->WaitForBatches(1, std::chrono::seconds(10)));
    injector->Stop();
    input->Release();
    injector.reset();
    batches = input->Batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].records.size(), 2u * 256);
    EXPECT_TRUE(batches[0].cancelled);

    // Releases under way at the stop are not cancelled: the injector no
    // longer counts those keys and buttons as held.
    for (const ControlMessage& release : {KeyMessage(0x10, false), MouseMessage(5, 5, 0, false)}) {
        platform::sim::ScopedSimInput releases;
        releases->Hold();
        injector = std::make_unique<InputInjector>();
        injector->Post(release);
        ASSERT_TRUE(releases->WaitForBatches(1, std::chrono::seconds(10)));
        injector->Stop();
        releases->Release();
        injector.reset();
        batches = releases->Batches();
        ASSERT_EQ(batches.size(), 1u);
        EXPECT_FALSE(batches[0].cancelled);
    }
}

struct MappingCase {
    const char* name;
    std::vector<ScreenRect> monitors;
    ScreenRect streamed;
    int32_t x;
    int32_t y;
    int32_t dx;
    int32_t dy;
};

TEST_F(InputInjectorTest, PositionsSpanTheStreamedAreaOverTheVirtualDesktop) {
    const ScreenRect single{0, 0, 1920, 1080};
    const ScreenRect left{-1920, 0, 0, 1080};
    const ScreenRect primary{0, 0, 1920, 1080};
    const ScreenRect above{0, -1200, 1600, 0};
    const std::vector<MappingCase> cases = {
        {"last pixel", {single}, single, 65535, 65535, 65535, 65535},
        {"middle", {single}, single, 32768, 32768, 32750, 32737},
        {"origin", {single}, single, 0, 0, 0, 0},
        {"below the range", {single}, single, -5, -100000, 0, 0},
        {"above the range", {single}, single, 70000, 65536, 65535, 65535},
        {"primary right of a left monitor", {left, primary}, primary, 0, 0, 32776, 0},
        {"primary's last pixel", {left, primary}, primary, 65535, 65535, 65535, 65535},
        {"left monitor's first pixel", {left, primary}, left, 0, 0, 0, 0},
        {"left monitor's last pixel", {left, primary}, left, 65535, 65535, 32758, 65535},
        {"monitor above the primary", {primary, above}, above, 65535, 0, 54606, 0},
        {"below the monitor above", {primary, above}, primary, 0, 0, 0, 34507},
    };
    for (const MappingCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SimMonitor> monitors;
        for (const ScreenRect& area : c.monitors) monitors.push_back({area});
        display_->SetMonitors(monitors);
        platform::sim::ScopedSimInput input;
        {
            InputInjector injector;
            injector.SetScreenRect(c.streamed.left, c.streamed.top, c.streamed.right - c.streamed.left,
                                   c.streamed.bottom - c.streamed.top);
            injector.Post(MouseMessage(c.x, c.y));
        }
        ASSERT_EQ(input->Records().size(), 1u);
        EXPECT_EQ(input->Records()[0], Mouse(c.dx, c.dy, 0, kAbsoluteMove));
    }
}

TEST_F(InputInjectorTest, StartsOnTheWholeVirtualScreenAndReadsItForEveryEvent) {
    display_->SetMonitors({SimMonitor{{-1920, 0, 0, 1080}}, SimMonitor{{0, 0, 1920, 1080}}});
    {
        InputInjector injector;
        injector.Post(MouseMessage(65535, 65535));
        ASSERT_TRUE(input_->WaitForBatches(1, std::chrono::seconds(10)));
        // A monitor goes away; the streamed area (still both) is mapped onto
        // what is left, clamped at its edge.
        display_->SetMonitors({SimMonitor{{0, 0, 1920, 1080}}});
        injector.Post(MouseMessage(32768, 0));
        ASSERT_TRUE(input_->WaitForBatches(2, std::chrono::seconds(10)));
        // A degenerate area counts as one pixel.
        injector.SetScreenRect(100, 50, 0, -3);
        injector.Post(MouseMessage(65535, 65535));
    }
    const auto records = input_->Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0], Mouse(65535, 65535, 0, kAbsoluteMove));
    EXPECT_EQ(records[1], Mouse(0, 0, 0, kAbsoluteMove));
    EXPECT_EQ(records[2], Mouse(100 * 65535 / 1919, 50 * 65535 / 1079, 0, kAbsoluteMove));
}

TEST_F(InputInjectorTest, HeldKeysAndButtonsAreReleasedAtTheEnd) {
    const auto records = Inject({
        KeyMessage(0x11, true), KeyMessage(0x10, true), KeyMessage(0x10, true),  // Shift pressed twice
        KeyMessage(0x41, true), KeyMessage(0x41, false),                         // released by the viewer
        MouseMessage(10, 10, 0, true), MouseMessage(10, 10, 2, true), MouseMessage(10, 10, 2, false),
    });
    // Keys in ascending order, then the buttons, released where the pointer is.
    ASSERT_EQ(records.size(), 11u);
    EXPECT_EQ(records[8], Key(0x10, kUp));
    EXPECT_EQ(records[9], Key(0x11, kUp));
    EXPECT_EQ(records[10], Mouse(0, 0, 0, platform::kMouseLeftUp));

    platform::sim::ScopedSimInput input;
    {
        InputInjector injector;
        injector.Post(MouseMessage(10, 10, 0, true));
        injector.Post(KeyMessage(0x10, true));
        injector.Post(KeyMessage(0x10, true));
        injector.Post(KeyMessage(0x10, false));
    }
    const auto released = input->Records();
    ASSERT_EQ(released.size(), 5u);
    // One release of Shift undoes both presses.
    EXPECT_EQ(released[3], Key(0x10, kUp));
    EXPECT_EQ(released[4], Mouse(0, 0, 0, platform::kMouseLeftUp));
}

TEST_F(InputInjectorTest, PostNeverWaitsForInjectionAndQueuedMessagesAreAllInjected) {
    input_->Hold();
    auto injector = std::make_unique<InputInjector>();
    injector->Post(Text("a"));
    ASSERT_TRUE(input_->WaitForBatches(1, std::chrono::seconds(10)));
    // The injector thread is stuck inside the injection; posting goes on.
    auto posting = std::async(std::launch::async, [&] {
        for (int vk = 0x41; vk <= 0x45; ++vk) injector->Post(KeyMessage(vk, true));
    });
    ASSERT_EQ(posting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Destruction waits for the queue; the release lets it through.
    auto destroying = std::async(std::launch::async, [&] { injector.reset(); });
    input_->Release();
    ASSERT_EQ(destroying.wait_for(std::chrono::seconds(10)), std::future_status::ready);

    const auto records = input_->Records();
    ASSERT_EQ(records.size(), 2u + 5u + 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(records[2 + i], Key(static_cast<uint16_t>(0x41 + i), 0)) << i;
        EXPECT_EQ(records[7 + i], Key(static_cast<uint16_t>(0x41 + i), kUp)) << i;
    }
}

TEST_F(InputInjectorTest, CredentialsAreTypedWithTheirPauses) {
    struct Step {
        std::vector<InputRecord> records;
        uint64_t afterMs;  // since the previous batch
    };
    struct CredentialCase {
        const char* name;
        ControlMessage message;
        std::vector<Step> steps;
    };
    const std::vector<CredentialCase> cases = {
        {"no text: nothing, even with a name", Credentials("admin", "", true), {}},
        {"absent text", Credentials("admin", std::nullopt, true), {}},
        {"text and Enter",
         Credentials(std::nullopt, "pw", true),
         {{{Unit('p', false), Unit('p', true), Unit('w', false), Unit('w', true)}, 0},
          {{Key(0x0D, 0)}, 120},
          {{Key(0x0D, kUp)}, 0}}},
        {"name, Tab, text",
         Credentials("me", "pw", false),
         {{{Unit('m', false), Unit('m', true), Unit('e', false), Unit('e', true)}, 0},
          {{Key(0x09, 0)}, 0},
          {{Key(0x09, kUp)}, 0},
          {{Unit('p', false), Unit('p', true), Unit('w', false), Unit('w', true)}, 120}}},
        {"empty name counts as none", Credentials("", "x", false), {{{Unit('x', false), Unit('x', true)}, 0}}},
    };
    for (const CredentialCase& c : cases) {
        SCOPED_TRACE(c.name);
        platform::sim::ScopedSimInput input;
        {
            InputInjector injector;
            injector.Post(c.message);
        }
        const auto batches = input->Batches();
        ASSERT_EQ(batches.size(), c.steps.size());
        for (size_t i = 0; i < batches.size(); ++i) {
            EXPECT_EQ(batches[i].records, c.steps[i].records) << i;
            if (i > 0) {
                EXPECT_EQ(batches[i].tick - batches[i - 1].tick, c.steps[i].afterMs) << i;
            }
        }
    }
}

TEST_F(InputInjectorTest, AttachesToTheInputDesktopForEveryMessage) {
    {
        InputInjector injector;
        injector.Post(OfType(9));
        injector.Post(Text("a"));
        ASSERT_TRUE(input_->WaitForBatches(1, std::chrono::seconds(10)));
        EXPECT_EQ(desktops_->Opens(), 2);
        EXPECT_EQ(desktops_->OpenHandles().size(), 1u);

        // The secure desktop comes up: the next message follows it. A desktop
        // that cannot be opened leaves the thread where it was.
        desktops_->SwitchInputDesktop("Winlogon");
        injector.Post(Text("b"));
        ASSERT_TRUE(input_->WaitForBatches(2, std::chrono::seconds(10)));
        desktops_->SetOpenFails(true);
        injector.Post(Text("c"));
        ASSERT_TRUE(input_->WaitForBatches(3, std::chrono::seconds(10)));
        EXPECT_EQ(desktops_->Opens(), 3);
        EXPECT_EQ(desktops_->OpenHandles().size(), 1u);
        desktops_->SetOpenFails(false);
        desktops_->SetAssignFails(true);
        injector.Post(Text("d"));
        ASSERT_TRUE(input_->WaitForBatches(4, std::chrono::seconds(10)));
        EXPECT_EQ(desktops_->OpenHandles().size(), 1u);
        // So that the thread can go back to its own desktop at its end.
        desktops_->SetAssignFails(false);
    }
    // Every open asked for all the desktop rights, not capture's three.
    EXPECT_EQ(desktops_->OpenAccesses(), std::vector<platform::DesktopAccess>(4, platform::DesktopAccess::All));
    // The last desktop is closed when the thread ends, and nothing twice.
    EXPECT_TRUE(desktops_->OpenHandles().empty());
    EXPECT_EQ(desktops_->BadCloses(), 0);
    // It went back to its own desktop before it closed the attached one.
    EXPECT_EQ(desktops_->BusyCloses(), 0);
    EXPECT_EQ(input_->Records().size(), 8u);
}

}  // namespace
}  // namespace ksv::agent
