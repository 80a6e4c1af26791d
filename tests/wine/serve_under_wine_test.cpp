// The Windows agent under Wine, seen from the Linux side: `ksv-agent.exe serve
// --insecure-plaintext` runs in Wine on this X server, and a test viewer
// connects over loopback. The picture it rebuilds from the tile stream must
// equal what the X server shows, its mouse must move the X pointer, its Text
// messages must reach a Windows program's window (Wine gives synthetic keys
// to its own windows, not to X programs), and clipboard text must cross in both directions between the
// viewer and X programs, and reach Windows programs too; a Windows program
// that hangs while it owns the clipboard must hold up none of the viewer's
// requests. Runs only when scripts/windows/test.sh names the agent
// (KSV_WINDOWS_AGENT), the key echo and clipboard helpers
// (KSV_WINDOWS_KEY_ECHO, KSV_WINDOWS_CLIPBOARD_PEER, KSV_WINDOWS_CLIPBOARD_HOG)
// and Wine (KSV_WINE).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "session/control_message.h"
#include "tests/support/child_process.h"
#include "tests/support/process_runner.h"
#include "tests/support/session_rig.h"
#include "tests/support/tile_stream_canvas.h"
#include "transport/session_setup.h"

// Last: it brings Xlib, whose macros would clash with the headers above.
#include "tests/support/x11_screen_test.h"

#include <X11/Xutil.h>

#include "tests/support/free_port.h"

namespace ksv::agent::testing {
namespace {

using namespace std::chrono_literals;

// What a shell command printed on standard output.
std::string Output(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return text;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
    return text;
}

uint32_t Pattern(int x, int y) { return BlockPattern(x, y, 3) & 0xFFFFFFu; }

class ServeUnderWineTest : public X11ScreenTest {
protected:
    void SetUp() override {
        agent_ = std::getenv("KSV_WINDOWS_AGENT") ? std::getenv("KSV_WINDOWS_AGENT") : "";
        wine_ = std::getenv("KSV_WINE") ? std::getenv("KSV_WINE") : "";
        keyEcho_ = std::getenv("KSV_WINDOWS_KEY_ECHO") ? std::getenv("KSV_WINDOWS_KEY_ECHO") : "";
        clipboardPeer_ = std::getenv("KSV_WINDOWS_CLIPBOARD_PEER") ? std::getenv("KSV_WINDOWS_CLIPBOARD_PEER") : "";
        clipboardHog_ = std::getenv("KSV_WINDOWS_CLIPBOARD_HOG") ? std::getenv("KSV_WINDOWS_CLIPBOARD_HOG") : "";
        if (agent_.empty() || wine_.empty() || keyEcho_.empty() || clipboardPeer_.empty() || clipboardHog_.empty()) {
            GTEST_SKIP() << "KSV_WINDOWS_AGENT, KSV_WINDOWS_KEY_ECHO, KSV_WINDOWS_CLIPBOARD_PEER, "
                            "KSV_WINDOWS_CLIPBOARD_HOG and KSV_WINE name no Windows agent";
        }
        OpenScreen(WindowKind::Drawn);
        if (!display_ || HasFatalFailure()) return;
        DrawPattern(Pattern);
        XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
        XSync(display_, False);
    }

    // `ksv-agent.exe serve` in plaintext on port, bounded: it waits for its
    // one viewer and ends with it.
    std::future<ksv::testing::ProcessResult> StartAgent(uint16_t port) {
        return std::async(std::launch::async, [this, port] {
            return ksv::testing::RunProcess("/usr/bin/timeout", {"120", wine_, agent_, "serve", "--insecure-plaintext",
                                                                 "--port", std::to_string(port)});
        });
    }

    // The viewer's connection, once the agent listens.
    void Connect(uint16_t port, std::future<ksv::testing::ProcessResult>& agent, std::unique_ptr<Connection>& viewer) {
        SessionSecurity security;
        security.plaintext = true;
        std::string error;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!viewer && std::chrono::steady_clock::now() < deadline &&
               agent.wait_for(0ms) != std::future_status::ready) {
            viewer = ConnectSession("127.0.0.1", port, security, error);
            if (!viewer) std::this_thread::sleep_for(100ms);
        }
        if (!viewer) {
            const ksv::testing::ProcessResult result = agent.get();
            FAIL() << "no session: " << error << "\n" << result.standardOutput << result.standardError;
        }
    }

    void Send(Connection& viewer, const ControlMessage& message) {
        const std::string json = SerializeControlMessage(message);
        viewer.Send(Channel::Control, std::vector<uint8_t>(json.begin(), json.end()));
    }

    std::string agent_;
    std::string wine_;
    std::string keyEcho_;
    std::string clipboardPeer_;
    std::string clipboardHog_;
};

TEST_F(ServeUnderWineTest, ViewerSeesTheXScreenAndDrivesItsPointerKeyboardAndClipboard) {
    const uint16_t port = ::ksv::test::FreeLoopbackPort();
    std::future<ksv::testing::ProcessResult> agent = StartAgent(port);
    std::unique_ptr<Connection> viewer;
    ASSERT_NO_FATAL_FAILURE(Connect(port, agent, viewer));
    ViewerInbox inbox;
    viewer->Start([&inbox](Channel channel, std::vector<uint8_t>&& payload) {
        inbox.Receive(channel, std::move(payload));
    });

    // The picture: the first keyframe, rebuilt, against the X server's own.
    ASSERT_TRUE(inbox.WaitFor(
        [](const ViewerInbox& in) { return !in.tiles.Frames().empty() && in.tiles.Frames().front().Complete(); },
        30s));
    XImage* screen = XGetImage(display_, DefaultRootWindow(display_), 0, 0, static_cast<unsigned>(width_),
                               static_cast<unsigned>(height_), AllPlanes, ZPixmap);
    ASSERT_NE(screen, nullptr);
    {
        TileStreamCanvas canvas;
        std::vector<StreamFrame> first;
        inbox.WaitFor([&first](const ViewerInbox& in) {
            first.assign(in.tiles.Frames().begin(), in.tiles.Frames().begin() + 1);
            return true;
        });
        ASSERT_TRUE(canvas.ApplyAll(first)) << canvas.Error();
        ASSERT_EQ(canvas.Width(), width_);
        ASSERT_EQ(canvas.Height(), height_);
        EXPECT_EQ(canvas.UnpaintedTiles(), 0u);
        size_t differing = 0;
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                const uint8_t* p = &canvas.Pixels()[(static_cast<size_t>(y) * width_ + x) * 4];
                const uint32_t shown = static_cast<uint32_t>(XGetPixel(screen, x, y)) & 0xFFFFFFu;
                const uint32_t rebuilt = (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
                if (shown != rebuilt) ++differing;
            }
        }
        EXPECT_EQ(differing, 0u) << "pixels of the rebuilt picture that differ from the X screen";
    }
    XDestroyImage(screen);

    // The mouse: an absolute move to the middle of the screen.
    ControlMessage move;
    move.t = static_cast<int32_t>(ControlMessageType::Mouse);
    move.x = 32768;
    move.y = 16384;
    Send(*viewer, move);
    int pointerX = -1, pointerY = -1;
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
        if (std::sscanf(Output("xdotool getmouselocation").c_str(), "x:%d y:%d", &pointerX, &pointerY) == 2 &&
            std::abs(pointerX - width_ / 2) <= 1 && std::abs(pointerY - height_ / 4) <= 1) {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NEAR(pointerX, width_ / 2, 1);
    EXPECT_NEAR(pointerY, height_ / 4, 1);

    // The keyboard: Wine hands synthetic keys to the foreground window of its
    // desktop, not to X clients; here that is a Windows program's window on
    // this X display, which echoes the characters it gets.
    {
        const std::string echo = wine_ + " " + keyEcho_ + " 7";
        FILE* typed = popen(("timeout 60 " + echo + " 2>/dev/null").c_str(), "r");
        ASSERT_NE(typed, nullptr);
        char line[256] = {};
        const bool ready = std::fgets(line, sizeof line, typed) != nullptr && std::string(line) == "ready\n";
        EXPECT_TRUE(ready) << line;
        EXPECT_NE(Output("xdotool search --name '^ksv key echo$'"), "") << "the window is not on the X display";
        ControlMessage text;
        text.t = static_cast<int32_t>(ControlMessageType::Text);
        text.s = "Wine 42";
        Send(*viewer, text);
        std::string echoed;
        while (std::fgets(line, sizeof line, typed) != nullptr) echoed += line;
        pclose(typed);
        EXPECT_EQ(echoed, "Wine 42\n");
    }

    // The clipboard, X to viewer: an X program takes the CLIPBOARD selection.
    Output("printf 'from X' | timeout 30 xclip -selection clipboard -loops 3 >/dev/null 2>&1 &");
    EXPECT_TRUE(inbox.WaitFor(
        [](const ViewerInbox& in) {
            for (const ControlMessage& m : in.control) {
                if (m.t == static_cast<int32_t>(ControlMessageType::Clipboard) && m.data == "from X") return true;
            }
            return false;
        },
        15s));

    // The clipboard, viewer to X: the agent puts the text on the Windows
    // clipboard, which Wine offers to X programs.
    ControlMessage clip;
    clip.t = static_cast<int32_t>(ControlMessageType::Clipboard);
    clip.mime = "text/plain";
    clip.data = "from the viewer";
    Send(*viewer, clip);
    std::string pasted;
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
        pasted = Output("timeout 5 xclip -o -selection clipboard 2>/dev/null");
        if (pasted == "from the viewer") break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(pasted, "from the viewer");
    // A Windows program reads it too, and emptying the clipboard waits on no
    // window of the agent's.
    const std::string peer = Output("timeout 60 " + wine_ + " " + clipboardPeer_ + " 2>/dev/null");
    unsigned long emptiedMs = 0;
    const size_t emptied = peer.find("emptied in ");
    ASSERT_NE(emptied, std::string::npos) << peer;
    EXPECT_EQ(peer.substr(0, emptied), "text: from the viewer\n");
    ASSERT_EQ(std::sscanf(peer.c_str() + emptied, "emptied in %lu ms", &emptiedMs), 1) << peer;
    EXPECT_LT(emptiedMs, 1000u) << peer;

    viewer->Close();
    const ksv::testing::ProcessResult result = agent.get();
    EXPECT_EQ(result.exitCode, 0) << result.standardOutput << result.standardError;
    EXPECT_NE(result.standardOutput.find("[agent] session ended"), std::string::npos) << result.standardOutput;
}

// A Windows program that owns the clipboard with a window of its own and has
// stopped handling its messages: under Wine the next program to open the
// clipboard then waits about 5 s for it. The session's start, and the
// viewer's requests behind a clipboard text, must not wait with it.
TEST_F(ServeUnderWineTest, AHungClipboardOwnerHoldsUpNeitherTheStartNorTheViewersRequests) {
    // Hung before the agent starts.
    ksv::testing::ChildProcess hog(wine_, {clipboardHog_, "90"});
    ASSERT_TRUE(hog.Started());
    ASSERT_TRUE(hog.WaitForOutput("ready\n", 60s)) << hog.OutputSoFar();

    const uint16_t port = ::ksv::test::FreeLoopbackPort();
    std::future<ksv::testing::ProcessResult> agent = StartAgent(port);
    std::unique_ptr<Connection> viewer;
    ASSERT_NO_FATAL_FAILURE(Connect(port, agent, viewer));
    const auto connected = std::chrono::steady_clock::now();
    ViewerInbox inbox;
    viewer->Start([&inbox](Channel channel, std::vector<uint8_t>&& payload) {
        inbox.Receive(channel, std::move(payload));
    });
    // The start: the monitor information that ends it comes without waiting
    // for the clipboard.
    ASSERT_TRUE(inbox.WaitFor(
        [](const ViewerInbox& in) { return in.CountControl(ControlMessageType::MonitorInfo) > 0; }, 30s));
    const auto started = std::chrono::steady_clock::now() - connected;
    ASSERT_TRUE(inbox.WaitFor(
        [](const ViewerInbox& in) { return !in.tiles.Frames().empty() && in.tiles.Frames().front().Complete(); },
        30s));

    // Another one takes the clipboard and hangs; then a clipboard text, and
    // right behind it a repaint request.
    ksv::testing::ChildProcess secondHog(wine_, {clipboardHog_, "90"});
    ASSERT_TRUE(secondHog.WaitForOutput("ready\n", 60s)) << secondHog.OutputSoFar();
    size_t framesBefore = 0;
    inbox.WaitFor([&framesBefore](const ViewerInbox& in) {
        framesBefore = in.tiles.Frames().size();
        return true;
    });
    ControlMessage clip;
    clip.t = static_cast<int32_t>(ControlMessageType::Clipboard);
    clip.mime = "text/plain";
    clip.data = "past a hung owner";
    Send(*viewer, clip);
    ControlMessage repaint;
    repaint.t = static_cast<int32_t>(ControlMessageType::Repaint);
    Send(*viewer, repaint);
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(inbox.WaitFor(
        [framesBefore](const ViewerInbox& in) {
            for (size_t i = framesBefore; i < in.tiles.Frames().size(); ++i) {
                if (in.tiles.Frames()[i].keyframe && in.tiles.Frames()[i].Complete()) return true;
            }
            return false;
        },
        30s));
    const auto repainted = std::chrono::steady_clock::now() - asked;
    EXPECT_LT(repainted, 1s) << "the repaint's keyframe came "
                             << std::chrono::duration_cast<std::chrono::milliseconds>(repainted).count() << " ms late";
    EXPECT_LT(started, 1s) << "the session's start took "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(started).count() << " ms";

    // The text still gets onto the clipboard once the owner let go of it.
    std::string pasted;
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
        pasted = Output("timeout 5 xclip -o -selection clipboard 2>/dev/null");
        if (pasted == "past a hung owner") break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(pasted, "past a hung owner");

    viewer->Close();
    const ksv::testing::ProcessResult result = agent.get();
    EXPECT_EQ(result.exitCode, 0) << result.standardOutput << result.standardError;
}

// Wine hands the terminal's SIGINT to the program as Ctrl+C: the wait for a
// supporter ends through the agent's tear-down, as on Linux.
TEST_F(ServeUnderWineTest, CtrlCWhileWaitingForASupporterEndsTheRunWithOne) {
    const uint16_t port = ::ksv::test::FreeLoopbackPort();
    ksv::testing::ChildProcess agent(wine_, {agent_, "serve", "--insecure-plaintext", "--port", std::to_string(port)});
    ASSERT_TRUE(agent.Started());
    ASSERT_TRUE(agent.WaitForOutput("[agent] listening on 127.0.0.1", 60s)) << agent.OutputSoFar();
    agent.Signal(SIGINT);
    const ksv::testing::ProcessResult result = agent.Wait();
    EXPECT_EQ(result.exitCode, 1) << result.standardOutput << result.standardError;
    EXPECT_NE(result.standardOutput.find("WRN [agent] Ctrl+C received while waiting for a supporter; no session"),
              std::string::npos)
        << result.standardOutput;
}

}  // namespace
}  // namespace ksv::agent::testing
