// ksv-agent serve as a user runs it, in plaintext mode on an X server: a test
// viewer connects, receives the monitor information and a keyframe of the
// screen, and hangs up, and the agent ends its session and exits with 0.
// The other ways a run ends go through the same tear-down: a termination
// signal (held keys and buttons are released), the X server going away, and
// a signal while it still waits for a supporter (exit 1). Whatever ends the
// session, text still being typed stops at once and the exit follows within
// a second. A closed standard output ends nothing.
#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/many_script_text.h"
#include "tests/support/private_x_server.h"
#include "tests/support/session_rig.h"
#include "tests/support/temp_directory.h"
#include "tests/support/unread_consoles.h"
#include "tests/support/xterm_cat.h"
#include "transport/session_setup.h"

// Last: they bring Xlib, whose macros would clash with the headers above.
#include "tests/support/keyboard_layout.h"
#include "tests/support/x11_screen_test.h"

#include <X11/keysym.h>

namespace ksv::agent::testing {
namespace {

using namespace std::chrono_literals;
using ksv::testing::ChildOptions;
using ksv::testing::ChildProcess;
using ksv::testing::ProcessResult;
using ksv::testing::FullPipe;
using ksv::testing::UnreadTerminal;

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ServeProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no X server (DISPLAY is not set)";
        display_ = display;
    }

    // Starts serve in plaintext mode with its log in the test's folder.
    // Starts serve in plaintext mode with its log in the test's folder, or
    // where log says.
    std::unique_ptr<ChildProcess> StartAgent(ChildOptions options = {}, std::string log = {}) {
        port_ = ::ksv::test::FreeLoopbackPort();
        options.environment.push_back({"DISPLAY", display_});
        return std::make_unique<ChildProcess>(
            KSV_AGENT_BINARY, std::vector<std::string>{"serve", "--insecure-plaintext", "--port", std::to_string(port_),
                                                       "--log", log.empty() ? LogPath().string() : log},
            options);
    }

    // Connects the test viewer and waits for the first keyframe.
    std::unique_ptr<Connection> ConnectViewer(ViewerInbox& inbox) {
        SessionSecurity security;
        security.plaintext = true;
        std::unique_ptr<Connection> viewer;
        std::string error;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!viewer && std::chrono::steady_clock::now() < deadline) {
            viewer = ConnectSession("127.0.0.1", port_, security, error);
            if (!viewer) std::this_thread::sleep_for(20ms);
        }
        if (!viewer) return nullptr;
        viewer->Start([&inbox](Channel channel, std::vector<uint8_t>&& payload) {
            inbox.Receive(channel, std::move(payload));
        });
        inbox.WaitFor([](const ViewerInbox& in) {
            return in.CountControl(ControlMessageType::MonitorInfo) == 1 && !in.tiles.Frames().empty() &&
                   in.tiles.Frames().front().Complete();
        });
        return viewer;
    }

    // How a run that was asked to end went.
    struct RunEnd {
        bool exited = false;
        ProcessResult result;
        std::chrono::steady_clock::duration took{};
    };

    // Ends the run by SIGTERM, after which the viewer's connection must
    // close within a second, or by the viewer leaving; waits for the exit.
    static RunEnd EndTheRun(ChildProcess& agent, Connection& viewer, bool bySignal) {
        const auto endAsked = std::chrono::steady_clock::now();
        if (bySignal) {
            agent.Signal(SIGTERM);
            while (viewer.open.load() && std::chrono::steady_clock::now() - endAsked < 10s) {
                std::this_thread::sleep_for(5ms);
            }
            EXPECT_LT(std::chrono::steady_clock::now() - endAsked, 1s) << "the viewer's connection stayed open";
        } else {
            viewer.Close();
        }
        RunEnd end;
        end.exited = agent.WaitFor(10s, end.result);
        end.took = std::chrono::steady_clock::now() - endAsked;
        return end;
    }

    // Whether a repaint asked for now brings a new keyframe: the stream goes on.
    static bool RepaintBringsAKeyframe(ViewerInbox& inbox, Connection& viewer) {
        size_t framesBefore = 0;
        inbox.WaitFor([&](const ViewerInbox& in) {
            framesBefore = in.tiles.Frames().size();
            return true;
        });
        ControlMessage repaint;
        repaint.t = static_cast<int32_t>(ControlMessageType::Repaint);
        Send(viewer, repaint);
        return inbox.WaitFor([&](const ViewerInbox& in) {
            return in.tiles.Frames().size() > framesBefore && in.tiles.Frames().back().keyframe;
        });
    }

    static void Send(Connection& viewer, const ControlMessage& message) {
        const std::string text = SerializeControlMessage(message);
        viewer.Send(Channel::Control, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }

    std::filesystem::path LogPath() const { return folder_.path() / "agent.log"; }

    std::string display_;
    uint16_t port_ = 0;
    ksv::test::TempDirectory folder_;
};

TEST_F(ServeProcessTest, PlaintextSessionStreamsTheScreenAndEndsWithTheViewer) {
    std::unique_ptr<ChildProcess> agent = StartAgent();
    ViewerInbox inbox;
    std::unique_ptr<Connection> viewer = ConnectViewer(inbox);
    ASSERT_TRUE(viewer) << agent->Wait().standardOutput;
    viewer->Close();
    const ProcessResult result = agent->Wait();

    EXPECT_EQ(result.exitCode, 0) << result.standardOutput << result.standardError;
    EXPECT_NE(result.standardOutput.find("INF [agent] session ended\n"), std::string::npos) << result.standardOutput;
    EXPECT_EQ(result.standardOutput.find("device id :"), std::string::npos);
    ASSERT_FALSE(inbox.control.empty());
    EXPECT_EQ(inbox.control.front().t, static_cast<int32_t>(ControlMessageType::MonitorInfo));
    EXPECT_GE(inbox.control.front().count, 1);
    EXPECT_EQ(inbox.control.front().index, -1);
    ASSERT_FALSE(inbox.tiles.Frames().empty());
    EXPECT_TRUE(inbox.tiles.Frames().front().keyframe);
    EXPECT_GE(inbox.tiles.Frames().front().width, 2);
    EXPECT_TRUE(inbox.tiles.Ok()) << inbox.tiles.Error();
}

// What the X server says is down: the keycodes of the core keyboard and the
// pointer's button mask.
class XInputState {
public:
    XInputState() : display_(XOpenDisplay(nullptr)) {}
    ~XInputState() {
        if (display_) XCloseDisplay(display_);
    }
    bool KeyDown(KeySym keysym) {
        char keys[32] = {};
        XQueryKeymap(display_, keys);
        const KeyCode keycode = XKeysymToKeycode(display_, keysym);
        return keycode != 0 && (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
    }
    unsigned Buttons() {
        ::Window root = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned mask = 0;
        XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &x, &y, &mask);
        return mask & (Button1Mask | Button2Mask | Button3Mask);
    }
    bool Open() const { return display_ != nullptr; }
    std::vector<KeySym> KeyboardMap() { return ReadKeyboardMap(display_); }

private:
    ::Display* display_;
};

TEST_F(ServeProcessTest, ATerminationSignalEndsTheSessionAndReleasesWhatTheViewerHeld) {
    const std::pair<int, const char*> signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
    for (const auto& [signal, name] : signals) {
        SCOPED_TRACE(name);
        std::unique_ptr<ChildProcess> agent = StartAgent();
        ViewerInbox inbox;
        std::unique_ptr<Connection> viewer = ConnectViewer(inbox);
        ASSERT_TRUE(viewer);
        for (int32_t vk : {0x10, 0x11, 0x41}) {
            ControlMessage key;
            key.t = static_cast<int32_t>(ControlMessageType::Key);
            key.vk = vk;
            key.down = true;
            Send(*viewer, key);
        }
        for (int32_t button : {0, 1}) {
            ControlMessage press;
            press.t = static_cast<int32_t>(ControlMessageType::Mouse);
            press.x = press.y = 30000;
            press.btn = button;
            press.down = true;
            Send(*viewer, press);
        }
        XInputState state;
        ASSERT_TRUE(state.Open());
        // A character without a key of its own borrows a keycode, which the
        // tear-down gives back.
        const std::vector<KeySym> mapBefore = state.KeyboardMap();
        ControlMessage text;
        text.t = static_cast<int32_t>(ControlMessageType::Text);
        text.s = "\xE2\x82\xAC";
        Send(*viewer, text);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline &&
               !(state.KeyDown(XK_a) && state.Buttons() == (Button1Mask | Button3Mask) &&
                 state.KeyboardMap() != mapBefore)) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(state.KeyDown(XK_Shift_L) && state.KeyDown(XK_Control_L) && state.KeyDown(XK_a));
        ASSERT_EQ(state.Buttons(), static_cast<unsigned>(Button1Mask | Button3Mask));

        agent->Signal(signal);
        const ProcessResult result = agent->Wait();
        viewer->Close();
        EXPECT_EQ(result.exitCode, 0) << result.standardOutput << result.standardError;
        EXPECT_NE(result.standardOutput.find(std::string("WRN [agent] ") + name + " received; ending the session\n"), std::string::npos)
            << result.standardOutput;
        EXPECT_NE(result.standardOutput.find("INF [agent] session ended\n"), std::string::npos) << result.standardOutput;
        // A server that answers is waited for: nothing was given up on.
        EXPECT_EQ(result.standardOutput.find("inside a call to the X server"), std::string::npos)
            << result.standardOutput;
        EXPECT_FALSE(state.KeyDown(XK_Shift_L));
        EXPECT_FALSE(state.KeyDown(XK_Control_L));
        EXPECT_FALSE(state.KeyDown(XK_a));
        EXPECT_EQ(state.Buttons(), 0u);
        EXPECT_EQ(state.KeyboardMap(), mapBefore);
    }
}

// The local user changes the layout while the viewer holds a key: however
// the session goes on or ends, the keycode that went down comes up again.
TEST_F(ServeProcessTest, AKeyHeldWhileTheLayoutChangesIsLetGoAtEveryEnd) {
    enum class End { ViewerReleases, ViewerLeaves, Sigterm };
    struct Change {
        const char* command;
        int32_t vk;
        KeySym keysym;
    };
    const Change changes[] = {
        {"setxkbmap -layout de", 0x59, XK_y},  // swaps Y and Z
        {"setxkbmap -option ctrl:swapcaps", 0x11, XK_Control_L},
    };
    const std::pair<End, const char*> ends[] = {
        {End::ViewerReleases, "the viewer releases the key"},
        {End::ViewerLeaves, "the viewer leaves"},
        {End::Sigterm, "SIGTERM"},
    };
    ::Display* watcher = XOpenDisplay(display_.c_str());
    ASSERT_TRUE(watcher);
    const auto waitForKeycodes = [watcher](const std::vector<int>& wanted) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (KeycodesDown(watcher) != wanted && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        return KeycodesDown(watcher);
    };
    for (const Change& change : changes) {
        for (const auto& [end, name] : ends) {
            SCOPED_TRACE(std::string(change.command) + ", then " + name);
            KeyboardLayoutChange layout;
            ASSERT_TRUE(layout.Saved()) << "xkbcomp could not save the key map";
            const int keycode = XKeysymToKeycode(watcher, change.keysym);
            std::unique_ptr<ChildProcess> agent = StartAgent();
            ViewerInbox inbox;
            std::unique_ptr<Connection> viewer = ConnectViewer(inbox);
            ASSERT_TRUE(viewer);
            ControlMessage key;
            key.t = static_cast<int32_t>(ControlMessageType::Key);
            key.vk = change.vk;
            key.down = true;
            Send(*viewer, key);
            ASSERT_EQ(waitForKeycodes({keycode}), std::vector<int>{keycode});
            ASSERT_TRUE(layout.Apply(change.command));

            if (end == End::ViewerReleases) {
                key.down = false;
                Send(*viewer, key);
                EXPECT_EQ(waitForKeycodes({}), std::vector<int>{});
                viewer->Close();
            } else if (end == End::ViewerLeaves) {
                viewer->Close();
            } else {
                agent->Signal(SIGTERM);
            }
            const ProcessResult result = agent->Wait();
            viewer->Close();
            EXPECT_EQ(result.exitCode, 0) << result.standardOutput << result.standardError;
            EXPECT_EQ(KeycodesDown(watcher), std::vector<int>{});
        }
    }
    XCloseDisplay(watcher);
}

TEST_F(ServeProcessTest, NothingIsTypedOnceTheSessionHasEndedAndTheExitComesAtOnce) {
    if (!std::filesystem::exists("/usr/bin/xterm")) GTEST_SKIP() << "xterm is not installed";
    const std::string text = ksv::testing::ManyScriptText(600);
    for (const bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "the viewer leaves");
        ksv::test::TempDirectory folder;
        ksv::testing::XtermCat xterm(folder.path() / "typed.txt", "ksv-session-end-test");
        ASSERT_TRUE(xterm.Ready()) << "xterm did not come up";
        XInputState state;
        ASSERT_TRUE(state.Open());
        const std::vector<KeySym> mapBefore = state.KeyboardMap();

        std::unique_ptr<ChildProcess> agent = StartAgent();
        ViewerInbox inbox;
        std::unique_ptr<Connection> viewer = ConnectViewer(inbox);
        ASSERT_TRUE(viewer);
        ControlMessage message;
        message.t = static_cast<int32_t>(ControlMessageType::Text);
        message.s = text;
        Send(*viewer, message);
        const auto typingDeadline = std::chrono::steady_clock::now() + 10s;
        while (xterm.TypedBytes() == 0 && std::chrono::steady_clock::now() < typingDeadline) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_GT(xterm.TypedBytes(), 0u) << "nothing was typed";

        if (bySignal) {
            agent->Signal(SIGTERM);
        } else {
            viewer->Close();
        }
        ASSERT_TRUE(agent->WaitForOutput("INF [agent] session ended\n", 10s)) << agent->OutputSoFar();
        const auto ended = std::chrono::steady_clock::now();
        // Keys already in the terminal's queue when the session ended still
        // reach the file.
        std::this_thread::sleep_for(100ms);
        const std::string typedAtEnd = xterm.Typed();
        const ProcessResult result = agent->Wait();
        const auto exited = std::chrono::steady_clock::now();
        viewer->Close();
        std::this_thread::sleep_for(1s);

        EXPECT_EQ(result.exitCode, 0) << result.standardOutput << result.standardError;
        EXPECT_LT(exited - ended, 1s);
        EXPECT_EQ(xterm.TypedBytes(), typedAtEnd.size());
        EXPECT_LT(typedAtEnd.size(), text.size()) << "typing was over before the session ended";
        EXPECT_EQ(text.compare(0, typedAtEnd.size(), typedAtEnd), 0) << typedAtEnd;
        EXPECT_EQ(state.KeyboardMap(), mapBefore);
    }
}

TEST_F(ServeProcessTest, ASignalWhileWaitingForASupporterEndsTheRunWithOne) {
    std::unique_ptr<ChildProcess> agent = StartAgent();
    ASSERT_TRUE(agent->WaitForOutput("[agent] listening on 127.0.0.1", 20s));
    agent->Signal(SIGTERM);
    const ProcessResult result = agent->Wait();
    EXPECT_EQ(result.exitCode, 1) << result.standardOutput << result.standardError;
    EXPECT_NE(result.standardOutput.find("WRN [agent] SIGTERM received while waiting for a supporter; no session\n"),
              std::string::npos)
        << result.standardOutput;
}

TEST_F(ServeProcessTest, AClosedStandardOutputEndsNothingAndTheLogFileGoesOn) {
    ChildOptions options;
    options.closedStandardOutput = true;
    std::unique_ptr<ChildProcess> agent = StartAgent(options);
    ViewerInbox inbox;
    std::unique_ptr<Connection> viewer = ConnectViewer(inbox);
    ASSERT_TRUE(viewer);
    viewer->Close();
    const ProcessResult result = agent->Wait();
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_NE(ReadFile(LogPath()).find("INF [agent] session ended\n"), std::string::npos) << ReadFile(LogPath());
}

// A launcher that read the first lines and then stopped reading: its pipe
// fills, yet the session streams on, and the viewer leaving or SIGTERM still
// ends the run at once. The log file keeps every line.
TEST_F(ServeProcessTest, AStandardOutputThatNobodyReadsHoldsNeitherTheSessionNorItsEnd) {
    for (const bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "the viewer leaves");
        ChildOptions options;
        options.unreadStandardOutput = true;
        std::unique_ptr<ChildProcess> agent = StartAgent(options);
        ViewerInbox inbox;
        std::unique_ptr<Connection> viewer = ConnectViewer(inbox);
        ASSERT_TRUE(viewer) << ReadFile(LogPath());
        // Far more than the pipe holds, even a few lines a second of each
        // kind: bad frames, repaints and quality reports for 2.5 s.
        const uint8_t bad[] = {'x'};
        ControlMessage repaint;
        repaint.t = static_cast<int32_t>(ControlMessageType::Repaint);
        ControlMessage report;
        report.t = static_cast<int32_t>(ControlMessageType::QualityReport);
        report.kbps = 8000;
        for (const auto floodEnd = std::chrono::steady_clock::now() + 2500ms;
             std::chrono::steady_clock::now() < floodEnd;) {
            viewer->Send(Channel::Control, bad);
            Send(*viewer, repaint);
            Send(*viewer, report);
            std::this_thread::sleep_for(5ms);
        }
        // Still streaming.
        EXPECT_TRUE(RepaintBringsAKeyframe(inbox, *viewer)) << ReadFile(LogPath());

        const auto endAsked = std::chrono::steady_clock::now();
        if (bySignal) {
            agent->Signal(SIGTERM);
        } else {
            viewer->Close();
        }
        ProcessResult result;
        ASSERT_TRUE(agent->WaitFor(5s, result)) << "the run did not end\n" << ReadFile(LogPath());
        EXPECT_LT(std::chrono::steady_clock::now() - endAsked, 3s);
        viewer->Close();
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        const std::string log = ReadFile(LogPath());
        EXPECT_NE(log.find("INF [agent] session ended\n"), std::string::npos) << log;
        EXPECT_NE(log.find("WRN [session] bad control message ... "), std::string::npos) << log;
    }
}

// Whatever its console does (a terminal never read, one paused, a full pipe,
// also as the log target), serve listens, streams and ends within a second of
// SIGTERM.
TEST_F(ServeProcessTest, AConsoleThatTakesNothingHoldsNeitherTheSetUpNorTheSessionNorItsEnd) {
    enum class Console {
        TerminalFullAtStart,
        TerminalStopped,
        PipeFullAtStart,
        TerminalFillsInSession,
        LogOnStoppedTerminal,
    };
    const std::pair<Console, const char*> cases[] = {
        {Console::TerminalFullAtStart, "a terminal never read, full at start"},
        {Console::TerminalStopped, "a terminal whose output is stopped"},
        {Console::PipeFullAtStart, "a pipe full at start"},
        {Console::TerminalFillsInSession, "a terminal that fills during the session, then read once"},
        {Console::LogOnStoppedTerminal, "--log naming a stopped terminal"},
    };
    for (const auto& [console, name] : cases) {
        SCOPED_TRACE(name);
        UnreadTerminal terminal;
        ASSERT_TRUE(terminal.Ok());
        FullPipe pipe;
        ASSERT_TRUE(pipe.Ok());
        ChildOptions options;
        std::string log;
        switch (console) {
            case Console::TerminalFullAtStart:
                terminal.Fill();
                options.standardOutput = terminal.Descriptor();
                break;
            case Console::TerminalStopped:
                ASSERT_EQ(tcflow(terminal.Descriptor(), TCOOFF), 0);
                options.standardOutput = terminal.Descriptor();
                break;
            case Console::PipeFullAtStart:
                options.standardOutput = pipe.Descriptor();
                break;
            case Console::TerminalFillsInSession:
                options.standardOutput = terminal.Descriptor();
                break;
            case Console::LogOnStoppedTerminal:
                ASSERT_EQ(tcflow(terminal.Descriptor(), TCOOFF), 0);
                log = terminal.Name();
                break;
        }
        std::unique_ptr<ChildProcess> agent = StartAgent(options, log);
        ViewerInbox inbox;
        std::unique_ptr<Connection> viewer = ConnectViewer(inbox);
        ASSERT_TRUE(viewer) << "no session; " << agent->OutputSoFar();
        if (console == Console::TerminalFillsInSession) {
            terminal.Fill();
            EXPECT_TRUE(terminal.ReadOnce(1024));
        }
        // Many more lines than the console can take: repaints and bad frames.
        ControlMessage repaint;
        repaint.t = static_cast<int32_t>(ControlMessageType::Repaint);
        const uint8_t bad[] = {'x'};
        for (const auto floodEnd = std::chrono::steady_clock::now() + 1500ms;
             std::chrono::steady_clock::now() < floodEnd;) {
            viewer->Send(Channel::Control, bad);
            Send(*viewer, repaint);
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_TRUE(RepaintBringsAKeyframe(inbox, *viewer)) << "the stream stopped";

        const auto signalled = std::chrono::steady_clock::now();
        agent->Signal(SIGTERM);
        ProcessResult result;
        ASSERT_TRUE(agent->WaitFor(10s, result)) << "SIGTERM did not end the run";
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1s);
        viewer->Close();
        EXPECT_EQ(result.exitCode, 0);
    }
}

TEST_F(ServeProcessTest, TheXServerGoingAwayEndsTheSessionThroughItsTearDown) {
    auto server = std::make_unique<PrivateXServer>(640, 480);
    ASSERT_TRUE(server->Ok()) << "Xvfb did not start";
    const std::string name = server->Name();
    display_ = name;
    std::unique_ptr<ChildProcess> agent = StartAgent();
    ViewerInbox inbox;
    std::unique_ptr<Connection> viewer = ConnectViewer(inbox);
    ASSERT_TRUE(viewer);
    // The server goes while a long text is being typed: the typing does not
    // hold up the end.
    ::Display* watcher = XOpenDisplay(name.c_str());
    ASSERT_TRUE(watcher);
    const std::vector<KeySym> mapBefore = ReadKeyboardMap(watcher);
    ControlMessage text;
    text.t = static_cast<int32_t>(ControlMessageType::Text);
    text.s = ksv::testing::ManyScriptText(600);
    Send(*viewer, text);
    const auto typingDeadline = std::chrono::steady_clock::now() + 10s;
    while (ReadKeyboardMap(watcher) == mapBefore && std::chrono::steady_clock::now() < typingDeadline) {
        std::this_thread::sleep_for(10ms);
    }
    XCloseDisplay(watcher);
    server.reset();
    ASSERT_TRUE(agent->WaitForOutput("INF [agent] session ended\n", 10s)) << agent->OutputSoFar();
    const auto ended = std::chrono::steady_clock::now();
    const ProcessResult result = agent->Wait();
    EXPECT_LT(std::chrono::steady_clock::now() - ended, 1s);
    viewer->Close();
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 0) << result.standardOutput << result.standardError.substr(0, 2000);
    EXPECT_NE(result.standardOutput.find("WRN [agent] lost the connection to the X display " + name +
                                         "; ending the session\n"),
              std::string::npos)
        << result.standardOutput;
    EXPECT_NE(result.standardOutput.find("INF [agent] session ended\n"), std::string::npos) << result.standardOutput;
}

// An X server that does not answer (another client holds a server grab, or
// the server's process is stopped) holds the capture thread, and the input
// injector when it has keys to let go, inside Xlib calls that cannot be
// woken. The viewer's connection still closes at once, and the run ends
// soon after SIGTERM or the viewer leaving, saying what it could not wait for.
TEST_F(ServeProcessTest, AnXServerThatDoesNotAnswerHoldsUpNeitherTheViewerNorTheExit) {
    struct Case {
        const char* name;
        bool stopTheServer;  // otherwise a server grab
        bool bySignal;       // otherwise the viewer leaves
        bool holdAKey;
    };
    for (const Case& c : {Case{"grab, SIGTERM, a key held", false, true, true},
                          Case{"grab, the viewer leaves", false, false, false},
                          Case{"stopped server, SIGTERM", true, true, false},
                          Case{"stopped server, the viewer leaves", true, false, false}}) {
        SCOPED_TRACE(c.name);
        PrivateXServer server(640, 480);
        ASSERT_TRUE(server.Ok()) << "Xvfb did not start";
        display_ = server.Name();
        ::Display* other = XOpenDisplay(server.Name().c_str());
        ASSERT_TRUE(other);
        std::unique_ptr<ChildProcess> agent = StartAgent();
        ViewerInbox inbox;
        std::unique_ptr<Connection> viewer = ConnectViewer(inbox);
        ASSERT_TRUE(viewer) << agent->OutputSoFar();
        if (c.holdAKey) {
            ControlMessage key;
            key.t = static_cast<int32_t>(ControlMessageType::Key);
            key.vk = 0x41;
            key.down = true;
            Send(*viewer, key);
            const KeyCode keycode = XKeysymToKeycode(other, XK_a);
            bool down = false;
            for (const auto deadline = std::chrono::steady_clock::now() + 10s;
                 !down && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
                char keys[32] = {};
                XQueryKeymap(other, keys);
                down = (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
            }
            ASSERT_TRUE(down) << "the viewer's key did not go down";
        }
        if (c.stopTheServer) {
            server.Pause();
        } else {
            XGrabServer(other);
            XSync(other, False);
        }
        std::this_thread::sleep_for(2s);

        const RunEnd end = EndTheRun(*agent, *viewer, c.bySignal);
        const bool exited = end.exited;
        const ProcessResult& result = end.result;
        const auto exitTime = end.took;
        if (c.stopTheServer) {
            server.Resume();
        } else {
            XUngrabServer(other);
        }
        XCloseDisplay(other);
        viewer->Close();
        ASSERT_TRUE(exited) << "the run did not end\n" << agent->OutputSoFar();

        EXPECT_LT(exitTime, 4s);
        EXPECT_EQ(result.exitCode, 0) << result.standardOutput << result.standardError;
        const std::string& out = result.standardOutput;
        if (c.bySignal) {
            EXPECT_NE(out.find("WRN [agent] SIGTERM received; ending the session\n"), std::string::npos) << out;
        }
        // The key the viewer held is the injector's to let go, which needs
        // the server; with nothing held the capture thread is what is left.
        const size_t stuckAt = out.find(
            c.holdAKey ? "WRN [agent] the input injector is still inside a call to the X server 1.5 s after the end "
                         "began: no answer came, so the keys and buttons that the viewer still held could not be "
                         "released; exiting without waiting for it\n"
                       : "WRN [agent] the capture thread is still inside a call to the X server 1.5 s after the end "
                         "began: no answer came; exiting without waiting for it\n");
        EXPECT_NE(stuckAt, std::string::npos) << out;
        // The session has ended only once nothing is waited for any more.
        const size_t endedAt = out.find("INF [agent] session ended\n");
        EXPECT_NE(endedAt, std::string::npos) << out;
        EXPECT_GT(endedAt, stuckAt) << out;
        EXPECT_EQ(out.find("INF [agent] session ended\n", endedAt + 1), std::string::npos) << out;
    }
}

// A server that is stopped before the run starts holds the check of the
// display at start-up; SIGTERM still ends the run.
TEST_F(ServeProcessTest, AStoppedXServerAtStartDoesNotHoldUpTheEndOfTheSetUp) {
    PrivateXServer server(640, 480);
    ASSERT_TRUE(server.Ok()) << "Xvfb did not start";
    display_ = server.Name();
    server.Pause();
    std::unique_ptr<ChildProcess> agent = StartAgent();
    std::this_thread::sleep_for(1s);
    const auto endAsked = std::chrono::steady_clock::now();
    agent->Signal(SIGTERM);
    ProcessResult result;
    const bool exited = agent->WaitFor(10s, result);
    const auto exitTime = std::chrono::steady_clock::now() - endAsked;
    server.Resume();
    ASSERT_TRUE(exited) << "the run did not end\n" << agent->OutputSoFar();
    EXPECT_LT(exitTime, 4s);
    EXPECT_EQ(result.exitCode, 1) << result.standardOutput << result.standardError;
    EXPECT_NE(result.standardOutput.find("WRN [agent] SIGTERM received; ending the run\n"), std::string::npos)
        << result.standardOutput;
    EXPECT_NE(result.standardOutput.find("WRN [agent] the check of the X display is still inside a call to the X "
                                         "server 1.5 s after the end began: no answer came; exiting without "
                                         "waiting for it\n"),
              std::string::npos)
        << result.standardOutput;
    EXPECT_EQ(result.standardOutput.find("session ended"), std::string::npos) << result.standardOutput;
}

// The server stops answering just as a viewer connects: the session is still
// being made when the end comes. The viewer's leaving is seen all the same,
// a signal closes the viewer's connection at once, and as no message of the
// viewer has been read, the line that gives up says nothing of keys.
TEST_F(ServeProcessTest, AnXServerThatStopsAsAViewerConnectsDoesNotHoldUpTheEnd) {
    for (const bool bySignal : {true, false}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "the viewer leaves");
        PrivateXServer server(640, 480);
        ASSERT_TRUE(server.Ok()) << "Xvfb did not start";
        display_ = server.Name();
        std::unique_ptr<ChildProcess> agent = StartAgent();
        const auto saidSoFar = [&agent](const char* text) {
            for (const auto deadline = std::chrono::steady_clock::now() + 20s;
                 agent->OutputSoFar().find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline;
                 std::this_thread::sleep_for(20ms)) {
            }
            return agent->OutputSoFar().find(text) != std::string::npos;
        };
        ASSERT_TRUE(saidSoFar("listening on")) << agent->OutputSoFar();
        server.Pause();
        SessionSecurity security;
        security.plaintext = true;
        std::string error;
        std::unique_ptr<Connection> viewer = ConnectSession("127.0.0.1", port_, security, error);
        ASSERT_TRUE(viewer) << error;
        ViewerInbox inbox;
        viewer->Start([&inbox](Channel channel, std::vector<uint8_t>&& payload) {
            inbox.Receive(channel, std::move(payload));
        });
        EXPECT_TRUE(saidSoFar("session from")) << agent->OutputSoFar();
        std::this_thread::sleep_for(500ms);

        const RunEnd end = EndTheRun(*agent, *viewer, bySignal);
        const bool exited = end.exited;
        const ProcessResult& result = end.result;
        const auto exitTime = end.took;
        server.Resume();
        viewer->Close();
        ASSERT_TRUE(exited) << "the run did not end\n" << agent->OutputSoFar();
        EXPECT_LT(exitTime, 4s);
        EXPECT_EQ(result.exitCode, 0) << result.standardOutput << result.standardError;
        const std::string& out = result.standardOutput;
        EXPECT_NE(out.find("WRN [agent] the start of the session is still inside a call to the X server 1.5 s after "
                           "the end began: no answer came; exiting without waiting for it\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("INF [agent] session ended\n"), std::string::npos) << out;
    }
}

TEST_F(ServeProcessTest, WithoutAnXServerServeAndSelftestSaySo) {
    ChildOptions options;
    options.environment.push_back({"DISPLAY", ":59999"});
    options.workingDirectory = folder_.path().string();
    // The command's failure is one line on standard error, naming the display.
    struct Case {
        const char* display;
        const char* error;
    };
    for (const Case& c : {Case{":59999", "no capturer available: could not open the X display \":59999\"\n"},
                          Case{"", "no capturer available: could not open the X display: DISPLAY is not set\n"}}) {
        ChildOptions selftestOptions = options;
        selftestOptions.environment = {{"DISPLAY", c.display}};
        ChildProcess selftest(KSV_AGENT_BINARY, {"selftest"}, selftestOptions);
        const ProcessResult tested = selftest.Wait();
        EXPECT_EQ(tested.exitCode, 1) << c.display;
        EXPECT_EQ(tested.standardError, c.error) << c.display;
    }

    display_ = ":59999";
    std::unique_ptr<ChildProcess> agent = StartAgent();
    EXPECT_TRUE(agent->WaitForOutput("WRN [agent] could not open the X display \":59999\"\n", 20s))
        << agent->OutputSoFar();
}

}  // namespace
}  // namespace ksv::agent::testing
