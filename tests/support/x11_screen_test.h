#pragma once
// A fixture for tests against a real X server: one connection and a
// borderless window over the whole screen that no window manager moves.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would clash with other headers, so
// include this header after every header of the agent.
#include <X11/Xlib.h>

namespace ksv::agent {

class X11ScreenTest : public ::testing::Test {
protected:
    // What the window is for: drawn on (a depth-24 screen, no background of
    // its own, with a GC) or only receiving input events.
    enum class WindowKind { Drawn, EventsOnly };

    // Opens the display (DISPLAY's unless displayName names another) and
    // maps the window, selecting eventMask (plus the notification that it
    // was mapped). Skips the test when there is no X server; display_ stays
    // null then.
    void OpenScreen(WindowKind kind, long eventMask = 0, const char* displayName = nullptr);
    void TearDown() override;

    // Covers the window with pattern(x, y), 0x00RRGGBB.
    void DrawPattern(uint32_t (*pattern)(int x, int y));
    void FillRect(int x, int y, int w, int h, uint32_t rgb);
    // Makes the window cover a screen of the new size (width_ and height_
    // follow); what it showed is drawn anew by the caller.
    void ResizeWindow(int width, int height);
    // The root window's pixels in the rectangle, as top-down BGRA with alpha
    // 255, the way a viewer should show them.
    std::vector<uint8_t> ReadRoot(int x, int y, int w, int h);
    void WarpPointer(int x, int y);
    // Gives the window an 8 x 8 solid red pointer with its hotspot at (3, 2).
    void DefineRedPointer();

    ::Display* display_ = nullptr;
    ::Window window_ = 0;
    GC gc_{};
    ::Cursor cursor_ = 0;  // freed at tear-down when a test defined one
    int width_ = 0;
    int height_ = 0;
};

}  // namespace ksv::agent
