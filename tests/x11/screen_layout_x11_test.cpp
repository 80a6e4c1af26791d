// The agent on an X server whose screen changes under it, each test on an
// Xvfb of its own: a `serve --insecure-plaintext` process streams to a test
// viewer that rebuilds the picture, which must equal the root window pixel
// by pixel after the screen grows and shrinks, after a photographic area was
// covered and uncovered, and on each of two RandR monitors. Both capturers
// and the monitor list number the monitors alike, also when a whole-screen
// monitor overlaps its halves.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/dxgi_screen_capturer.h"
#include "capture/gdi_screen_capturer.h"
#include "capture/monitors.h"
#include "platform/duplication.h"
#include "platform/status_codes.h"
#include "session/control_message.h"
#include "tests/support/free_port.h"
#include "tests/support/picture_viewer.h"
#include "tests/support/private_x_server.h"
#include "tests/support/process_runner.h"
#include "tests/support/screen_content.h"
#include "tiles/wic_image_codec.h"
#include "transport/connection.h"

// Last: it brings Xlib, whose macros clash with the headers above.
#include "tests/support/x11_screen_test.h"

namespace ksv::agent::testing {
namespace {

using namespace std::chrono_literals;

uint32_t Blocks(int x, int y) { return BlockPixel(x, y); }

// Photographic (JPEG) when coded first, but cheap enough to refine
// losslessly, under where the cover will lie.
uint32_t PhotoOverBlocks(int x, int y) { return x < 904 && y < 654 ? RefinablePhotoPixel(x, y) : BlockPixel(x, y); }

// The cover's colour, 0x3060C0, in the middle of where it lies.
bool ShowsCover(const PictureViewer& viewer) {
    const size_t at = (static_cast<size_t>(300) * static_cast<size_t>(viewer.Width()) + 450) * 4;
    const std::vector<uint8_t>& pixels = viewer.Pixels();
    return pixels.size() > at && pixels[at] == 0xC0 && pixels[at + 1] == 0x60 && pixels[at + 2] == 0x30;
}

// A serve process on another X server and the test viewer connected to it.
class ServeOnDisplay {
public:
    explicit ServeOnDisplay(const std::string& display) : port_(::ksv::test::FreeLoopbackPort()) {
        const uint16_t port = port_;
        agent_ = std::async(std::launch::async, [port, display] {
            return ::ksv::testing::RunProcess(KSV_AGENT_BINARY, {"serve", "--insecure-plaintext", "--port", std::to_string(port)},
                                              {}, {"DISPLAY=" + display});
        });
        connection = ConnectPictureViewer(port, viewer);
    }
    ~ServeOnDisplay() { Hangup(); }

    void Send(const ControlMessage& message) {
        const std::string text = SerializeControlMessage(message);
        connection->Send(Channel::Control, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }
    // Waits until the rebuilt picture is width x height and equals root.
    bool ShowsExactly(const std::vector<uint8_t>& root, int width, int height, std::chrono::seconds timeout) {
        size_t compared = SIZE_MAX;
        return viewer.WaitFor(
            [&](const PictureViewer& v) {
                if (v.FramesPainted() == compared) return false;
                compared = v.FramesPainted();
                return v.Width() == width && v.Height() == height && ComparePictures(v.Pixels(), root).pixels == 0;
            },
            timeout);
    }
    PictureDifference DifferenceFrom(const std::vector<uint8_t>& root) {
        PictureDifference difference;
        viewer.WaitFor([&](const PictureViewer& v) { return (difference = ComparePictures(v.Pixels(), root)), true; });
        return difference;
    }
    ::ksv::testing::ProcessResult Hangup() {
        if (connection) connection->Close();
        connection.reset();
        if (agent_.valid()) result_ = agent_.get();
        return result_;
    }

    WicImageCodec codec;
    PictureViewer viewer{&codec};
    std::unique_ptr<Connection> connection;

private:
    uint16_t port_;
    std::future<::ksv::testing::ProcessResult> agent_;
    ::ksv::testing::ProcessResult result_;
};

class ScreenLayoutX11Test : public X11ScreenTest {
protected:
    // A private Xvfb of width x height, and the test's window on it.
    bool StartServer(int width, int height) {
        if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) return false;
        server_ = std::make_unique<PrivateXServer>(width, height);
        if (!server_->Ok()) return false;
        OpenScreen(WindowKind::Drawn, 0, server_->Name().c_str());
        return display_ != nullptr;
    }
    // A 1920 x 1080 screen with exactly two RandR monitors, its halves, in
    // a server that can grow to 2560 x 1440: shrinking drops the
    // whole-screen monitor, and RandR then lists the right half before the
    // left one. Blocks drawn over it. False without Xvfb, and (with a test
    // failure) when the monitors cannot be made.
    bool StartTwoMonitorServer() {
        if (!StartServer(2560, 1440)) return false;
        ResizeScreen(1920, 1080);
        for (const char* monitor : {"right 960/254x1080/286+960+0", "left 960/254x1080/286+0+0"}) {
            if (server_->Run(std::string("xrandr --setmonitor ") + monitor + " none") != 0) {
                ADD_FAILURE() << "xrandr --setmonitor " << monitor << " failed";
                return false;
            }
        }
        DrawPattern(Blocks);
        return true;
    }
    // The screen's size, as a new client sees it.
    void ResizeScreen(int width, int height) {
        // xrandr reports an error for the screen's own monitor, but the size changes.
        server_->Run("xrandr --fb " + std::to_string(width) + "x" + std::to_string(height));
        ResizeWindow(width, height);
    }
    void PointerAt(int& x, int& y) {
        ::Window root = 0, child = 0;
        int windowX = 0, windowY = 0;
        unsigned mask = 0;
        XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &windowX, &windowY, &mask);
    }
    bool PointerReaches(int x, int y) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        int atX = -1, atY = -1;
        while (std::chrono::steady_clock::now() < deadline) {
            PointerAt(atX, atY);
            if (atX == x && atY == y) return true;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "pointer at (" << atX << "," << atY << "), expected (" << x << "," << y << ")";
        return false;
    }

    // The screen takes the new size with blocks drawn all over it, and the
    // viewer's picture follows, pixel for pixel.
    void ExpectPictureFollowsResize(ServeOnDisplay& agent, int width, int height) {
        ResizeScreen(width, height);
        DrawPattern(Blocks);
        EXPECT_TRUE(agent.ShowsExactly(ReadRoot(0, 0, width, height), width, height, 30s))
            << width << "x" << height << " " << agent.viewer.Error();
    }

    std::unique_ptr<PrivateXServer> server_;
};

TEST_F(ScreenLayoutX11Test, TheStreamFollowsTheScreenAsItGrowsAndShrinks) {
    // Xvfb never grows past its start size: start large, then shrink.
    if (!StartServer(2560, 1440)) GTEST_SKIP() << "no Xvfb";
    ResizeScreen(1280, 720);
    DrawPattern(Blocks);
    ServeOnDisplay agent(server_->Name());
    ASSERT_TRUE(agent.connection);
    EXPECT_TRUE(agent.ShowsExactly(ReadRoot(0, 0, 1280, 720), 1280, 720, 30s));
    ExpectPictureFollowsResize(agent, 2560, 1440);
    ExpectPictureFollowsResize(agent, 1920, 1080);

    const ::ksv::testing::ProcessResult result = agent.Hangup();
    EXPECT_EQ(result.exitCode, 0) << result.standardOutput << result.standardError;
    EXPECT_NE(result.standardOutput.find("WRN [session] capture failing for"), std::string::npos) << result.standardOutput;
}

TEST_F(ScreenLayoutX11Test, TheFullFrameCapturerFollowsTheScreenAsItGrows) {
    // With two monitors, all displays are captured by the full-frame path.
    if (!StartTwoMonitorServer()) GTEST_SKIP() << "no Xvfb or no monitors";
    ServeOnDisplay agent(server_->Name());
    ASSERT_TRUE(agent.connection);
    EXPECT_TRUE(agent.ShowsExactly(ReadRoot(0, 0, 1920, 1080), 1920, 1080, 30s));
    ExpectPictureFollowsResize(agent, 2560, 1440);

    const ::ksv::testing::ProcessResult result = agent.Hangup();
    EXPECT_NE(result.standardOutput.find("falling back to GDI BitBlt"), std::string::npos) << result.standardOutput;
}

TEST_F(ScreenLayoutX11Test, APhotographicAreaCoveredAndUncoveredSettlesToExactPixels) {
    // Small enough that the window's tiles are more than half of the screen:
    // both changes go out as coarse frames.
    if (!StartServer(1280, 720)) GTEST_SKIP() << "no Xvfb";
    DrawPattern(PhotoOverBlocks);
    ServeOnDisplay agent(server_->Name());
    ASSERT_TRUE(agent.connection);
    ASSERT_TRUE(agent.viewer.WaitFor([](const PictureViewer& v) { return v.FramesPainted() > 0; }));

    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0x3060C0;
    const ::Window cover = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 904, 654, 0, CopyFromParent,
                                         InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    // Each change is made while the server serves no other client, so the
    // agent finds it whole at its next look, however busy the machine: a
    // capture that came between the server's steps would split it into
    // frames too small to be coarse.
    XGrabServer(display_);
    XMapRaised(display_, cover);
    XSync(display_, False);
    XUngrabServer(display_);
    XSync(display_, False);
    // The viewer shows the cover before it goes again.
    EXPECT_TRUE(agent.viewer.WaitFor(ShowsCover));
    // Nothing keeps what lay under the cover: the window draws it again, as
    // an application does when it is exposed, and once more a little later
    // with the same pixels, which damages the screen without changing it.
    XGrabServer(display_);
    XUnmapWindow(display_, cover);
    XDestroyWindow(display_, cover);
    DrawPattern(PhotoOverBlocks);
    XUngrabServer(display_);
    XSync(display_, False);
    EXPECT_TRUE(agent.viewer.WaitFor([](const PictureViewer& v) { return !ShowsCover(v); }));
    std::this_thread::sleep_for(200ms);
    DrawPattern(PhotoOverBlocks);

    // Every tile reaches exact pixels, two by two at the refine pace.
    const std::vector<uint8_t> root = ReadRoot(0, 0, 1280, 720);
    EXPECT_TRUE(agent.ShowsExactly(root, 1280, 720, 60s));
    const PictureDifference difference = agent.DifferenceFrom(root);
    EXPECT_EQ(difference.pixels, 0u) << "max error " << difference.maxError;
    const ::ksv::testing::ProcessResult result = agent.Hangup();
    EXPECT_NE(result.standardOutput.find("coarse"), std::string::npos) << result.standardOutput;
    EXPECT_NE(result.standardOutput.find("lossless-refine"), std::string::npos) << result.standardOutput;

}

TEST_F(ScreenLayoutX11Test, EachOfTwoMonitorsStreamsOnlyItsAreaAndTakesThePointerOnItsPixels) {
    if (!StartTwoMonitorServer()) GTEST_SKIP() << "no Xvfb or no monitors";
    ServeOnDisplay agent(server_->Name());
    ASSERT_TRUE(agent.connection);
    std::string first;
    ASSERT_TRUE(agent.viewer.WaitFor([&](const PictureViewer& v) {
        if (v.ControlMessages().empty()) return false;
        first = v.ControlMessages().front();
        return true;
    }));
    const std::optional<ControlMessage> info =
        ParseControlMessage(std::span(reinterpret_cast<const uint8_t*>(first.data()), first.size()));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->t, static_cast<int32_t>(ControlMessageType::MonitorInfo));
    EXPECT_EQ(info->count, 2);

    for (int index : {0, 1}) {
        SCOPED_TRACE(index);
        const int left = index * 960;
        ControlMessage select;
        select.t = static_cast<int32_t>(ControlMessageType::SelectMonitor);
        select.index = index;
        agent.Send(select);
        EXPECT_TRUE(agent.ShowsExactly(ReadRoot(left, 0, 960, 1080), 960, 1080, 30s)) << agent.viewer.Error();

        ControlMessage mouse;
        mouse.t = static_cast<int32_t>(ControlMessageType::Mouse);
        agent.Send(mouse);
        EXPECT_TRUE(PointerReaches(left, 0));
        mouse.x = 65535;
        mouse.y = 65535;
        agent.Send(mouse);
        EXPECT_TRUE(PointerReaches(left + 959, 1079));
    }
}

// The in-process half of the next test: it runs in a child of this test
// program, on the display that the parent set up.
TEST(ScreenLayoutChildTest, BothCapturersTakeTheMonitorThatTheListNumbers) {
    if (!std::getenv("KSV_LAYOUT_CHILD")) GTEST_SKIP() << "runs only as the child of the overlapping-monitor test";
    const std::vector<platform::ScreenRect> expected = {{0, 0, 960, 1080}, {0, 0, 1920, 1080}, {960, 0, 1920, 1080}};
    ASSERT_EQ(EnumerateMonitors(), expected);
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        std::string error;
        std::unique_ptr<ScreenCapturer> duplication = CreateDxgiCapturer(index, error);
        ASSERT_TRUE(duplication) << error;
        std::unique_ptr<ScreenCapturer> fullFrame = CreateGdiCapturer(index, error);
        ASSERT_TRUE(fullFrame) << error;
        const platform::ScreenRect& area = expected[static_cast<size_t>(index)];
        for (ScreenCapturer* capturer : {duplication.get(), fullFrame.get()}) {
            EXPECT_EQ(capturer->MonitorIndex(), index);
            EXPECT_EQ(capturer->Left(), area.left);
            EXPECT_EQ(capturer->Top(), area.top);
            EXPECT_EQ(capturer->Width(), area.right - area.left);
            EXPECT_EQ(capturer->Height(), area.bottom - area.top);
        }
        CapturedFrame a;
        CapturedFrame b;
        ASSERT_TRUE(duplication->Capture(a));
        ASSERT_TRUE(fullFrame->Capture(b));
        ASSERT_EQ(a.size, b.size);
        EXPECT_EQ(std::memcmp(a.pixels, b.pixels, a.size), 0);
    }
}

TEST(ScreenLayoutChildTest, AScreenReadThatTheServerRefusesFailsTheCopy) {
    if (!std::getenv("KSV_LAYOUT_CHILD")) GTEST_SKIP() << "runs only as the child of the refused-read test";
    std::unique_ptr<platform::DuplicationDevice> device = platform::GetDuplication().CreateDevice();
    ASSERT_TRUE(device);
    std::unique_ptr<platform::DisplayAdapter> adapter;
    ASSERT_EQ(device->OpenAdapter(adapter), platform::AdapterOpenResult::kOpened);
    std::unique_ptr<platform::DisplayOutput> output = adapter->OutputAt(0);
    ASSERT_TRUE(output);
    std::unique_ptr<platform::OutputDuplication> duplication;
    ASSERT_EQ(device->Duplicate(*output, duplication), platform::duplication::kOk);
    std::unique_ptr<platform::StagingImage> staging = device->CreateStagingImage(1920, 1080);
    ASSERT_TRUE(staging);
    platform::AcquiredImageInfo info;
    std::unique_ptr<platform::AcquiredImage> image;
    ASSERT_EQ(duplication->AcquireNextImage(20, info, image), platform::duplication::kOk);
    std::unique_ptr<platform::DesktopTexture> texture = image->OpenTexture();
    ASSERT_TRUE(texture);
    platform::MappedImage mapped;
    device->CopyWhole(*staging, *texture);
    ASSERT_TRUE(staging->Map(mapped));
    staging->Unmap();

    // The held image's area no longer lies on the screen.
    ASSERT_EQ(std::system("xrandr --fb 1280x720 >/dev/null 2>&1") >= 0, true);
    device->CopyWhole(*staging, *texture);
    EXPECT_FALSE(staging->Map(mapped));
    device->CopyRegion(*staging, 1000, 500, *texture, {1000, 500, 1400, 900});
    EXPECT_FALSE(staging->Map(mapped));
    // A read inside the screen works again.
    device->CopyRegion(*staging, 0, 0, *texture, {0, 0, 64, 64});
    EXPECT_TRUE(staging->Map(mapped));
    image.reset();
    duplication->ReleaseImage();
    // The next acquire tells the owner that the duplication is gone.
    EXPECT_EQ(duplication->AcquireNextImage(20, info, image), platform::duplication::kAccessLost);
}

// Runs the child tests named by filter on the private server.
void RunChild(const PrivateXServer& server, const std::string& filter) {
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    const ::ksv::testing::ProcessResult child = ::ksv::testing::RunProcess(
        self, {"--gtest_filter=" + filter}, {}, {"DISPLAY=" + server.Name(), "KSV_LAYOUT_CHILD=1"});
    EXPECT_EQ(child.exitCode, 0) << child.standardOutput;
    EXPECT_NE(child.standardOutput.find("[  PASSED  ] 1 test"), std::string::npos) << child.standardOutput;
}

TEST_F(ScreenLayoutX11Test, AScreenReadThatTheServerRefusesFailsTheCopyInsteadOfKeepingOldPixels) {
    if (!StartServer(1920, 1080)) GTEST_SKIP() << "no Xvfb";
    RunChild(*server_, "ScreenLayoutChildTest.AScreenRead*");
}

TEST_F(ScreenLayoutX11Test, OverlappingMonitorsAreNumberedAlikeByTheListAndBothCapturers) {
    // The whole-screen monitor stays beside its two halves; RandR lists
    // them as screen, right, left.
    if (!StartServer(1920, 1080)) GTEST_SKIP() << "no Xvfb";
    ASSERT_EQ(server_->Run("xrandr --setmonitor right 960/254x1080/286+960+0 none"), 0);
    ASSERT_EQ(server_->Run("xrandr --setmonitor left 960/254x1080/286+0+0 none"), 0);
    DrawPattern(Blocks);
    RunChild(*server_, "ScreenLayoutChildTest.BothCapturers*");
}

}  // namespace
}  // namespace ksv::agent::testing
