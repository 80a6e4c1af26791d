// The capture code against a real X server: known patterns drawn with Xlib
// and captured byte for byte, the RandR monitor, clipping at the root
// window's edge, and the pointer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture/gdi_screen_capturer.h"
#include "capture/monitors.h"
#include "platform/display.h"
#include "platform/surface.h"

// Last: it brings Xlib, whose macros (None, Bool, Status) would clash with the
// headers above.
#include "tests/support/x11_screen_test.h"

#include <X11/Xutil.h>

namespace ksv::agent {
namespace {

// 0x00RRGGBB, different for neighbouring pixels in every channel.
uint32_t Pattern(int x, int y) {
    return static_cast<uint32_t>(((x * 7 + y * 3) & 0xFF) << 16 | ((x ^ y) & 0xFF) << 8 | ((x + y * 5) & 0xFF));
}

// The captured form of an X pixel: B, G, R and alpha 255.
uint32_t Captured(uint32_t rgb) { return rgb | 0xFF000000u; }

uint32_t PixelAt(const uint8_t* bgra, int width, int x, int y) {
    uint32_t value;
    std::memcpy(&value, bgra + (static_cast<size_t>(y) * width + x) * 4, 4);
    return value;
}

class CaptureX11Test : public X11ScreenTest {
protected:
    void SetUp() override {
        OpenScreen(WindowKind::Drawn);
        if (!display_ || HasFatalFailure()) return;
        DrawPattern(Pattern);
    }

    std::unique_ptr<ScreenCapturer> Create(int monitor) {
        std::string error;
        auto capturer = CreateGdiCapturer(monitor, error);
        EXPECT_TRUE(capturer) << error;
        return capturer;
    }
};

TEST_F(CaptureX11Test, TheWholeScreenIsCapturedByteForByte) {
    auto capturer = Create(-1);
    ASSERT_TRUE(capturer);
    EXPECT_EQ(capturer->Left(), 0);
    EXPECT_EQ(capturer->Top(), 0);
    EXPECT_EQ(capturer->Width(), width_ & ~1);
    EXPECT_EQ(capturer->Height(), height_ & ~1);
    EXPECT_EQ(capturer->MonitorIndex(), -1);

    CapturedFrame frame;
    ASSERT_TRUE(capturer->Capture(frame));
    ASSERT_EQ(frame.size, static_cast<size_t>(frame.width) * frame.height * 4);
    EXPECT_FALSE(frame.unchanged);
    int mismatches = 0;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            if (PixelAt(frame.pixels, frame.width, x, y) != Captured(Pattern(x, y)) && mismatches++ < 5) {
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << PixelAt(frame.pixels, frame.width, x, y);
            }
        }
    }
    EXPECT_EQ(mismatches, 0);

    // A still screen, then a change, then still again.
    ASSERT_TRUE(capturer->Capture(frame));
    EXPECT_TRUE(frame.unchanged);
    FillRect(300, 200, 17, 9, 0x00C01080);
    ASSERT_TRUE(capturer->Capture(frame));
    EXPECT_FALSE(frame.unchanged);
    EXPECT_EQ(PixelAt(frame.pixels, frame.width, 300, 200), Captured(0x00C01080));
    EXPECT_EQ(PixelAt(frame.pixels, frame.width, 316, 208), Captured(0x00C01080));
    EXPECT_EQ(PixelAt(frame.pixels, frame.width, 317, 208), Captured(Pattern(317, 208)));
    EXPECT_EQ(PixelAt(frame.pixels, frame.width, 299, 200), Captured(Pattern(299, 200)));
    ASSERT_TRUE(capturer->Capture(frame));
    EXPECT_TRUE(frame.unchanged);
}

TEST_F(CaptureX11Test, TheRandrMonitorIsMonitorZero) {
    const std::vector<platform::ScreenRect> monitors = EnumerateMonitors();
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0], (platform::ScreenRect{0, 0, width_, height_}));
    EXPECT_EQ(MonitorCount(), 1);
    const platform::VirtualScreen screen = platform::GetDisplay().VirtualScreenArea();
    EXPECT_EQ(screen.width, width_);
    EXPECT_EQ(screen.height, height_);

    auto monitor = Create(0);
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->MonitorIndex(), 0);
    EXPECT_EQ(monitor->Width(), width_ & ~1);
    CapturedFrame frame;
    ASSERT_TRUE(monitor->Capture(frame));
    EXPECT_EQ(PixelAt(frame.pixels, frame.width, 1234, 567), Captured(Pattern(1234, 567)));

    auto missing = Create(1);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->MonitorIndex(), -1);

    platform::DisplayDevice device;
    EXPECT_TRUE(platform::GetDisplay().DisplayDeviceAt(0, device));
    EXPECT_FALSE(device.description.empty());
    EXPECT_FALSE(platform::GetDisplay().DisplayDeviceAt(1000, device));
}

TEST_F(CaptureX11Test, CopiesAreClippedToTheRootWindowAndTheRestIsOpaqueBlack) {
    platform::Surfaces& surfaces = platform::GetSurfaces();
    auto screen = surfaces.OpenScreen();
    ASSERT_TRUE(screen);
    auto surface = surfaces.CreateSurface(*screen, 40, 30);
    ASSERT_TRUE(surface);
    struct Case {
        int left, top;
    };
    for (const Case c : {Case{width_ - 25, height_ - 10}, Case{-15, -20}, Case{width_ + 5, 0}}) {
        SCOPED_TRACE(::testing::Message() << "at " << c.left << "," << c.top);
        uint32_t error = 0;
        ASSERT_TRUE(surfaces.CopyScreen(*screen, c.left, c.top, 40, 30, *surface, error)) << error;
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 40; ++x) {
                const int sx = c.left + x;
                const int sy = c.top + y;
                const bool onScreen = sx >= 0 && sy >= 0 && sx < width_ && sy < height_;
                ASSERT_EQ(PixelAt(surface->Bits(), 40, x, y), onScreen ? Captured(Pattern(sx, sy)) : 0xFF000000u)
                    << x << "," << y;
            }
        }
    }
}

TEST_F(CaptureX11Test, ThePointerIsDrawnAtItsPositionMinusItsHotspot) {
    DefineRedPointer();  // 8 x 8, hotspot (3, 2)
    WarpPointer(500, 400);

    auto capturer = Create(-1);
    ASSERT_TRUE(capturer);
    CapturedFrame frame;
    ASSERT_TRUE(capturer->Capture(frame));
    EXPECT_EQ(PixelAt(frame.pixels, frame.width, 500, 400), Captured(Pattern(500, 400)));

    capturer->SetShowCursor(true);
    ASSERT_TRUE(capturer->Capture(frame));
    EXPECT_FALSE(frame.unchanged);
    for (int y = 390; y < 415; ++y) {
        for (int x = 490; x < 515; ++x) {
            const bool underPointer = x >= 497 && x < 505 && y >= 398 && y < 406;
            ASSERT_EQ(PixelAt(frame.pixels, frame.width, x, y),
                      underPointer ? Captured(0x00FF0000) : Captured(Pattern(x, y)))
                << x << "," << y;
        }
    }
    // The pointer is drawn into the capture, never onto the screen.
    capturer->SetShowCursor(false);
    ASSERT_TRUE(capturer->Capture(frame));
    EXPECT_EQ(PixelAt(frame.pixels, frame.width, 500, 400), Captured(Pattern(500, 400)));
}

}  // namespace
}  // namespace ksv::agent
