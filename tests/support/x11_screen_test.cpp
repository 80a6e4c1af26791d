#include "tests/support/x11_screen_test.h"

#include <vector>

#include <X11/Xutil.h>

namespace ksv::agent {

void X11ScreenTest::OpenScreen(WindowKind kind, long eventMask, const char* displayName) {
    display_ = XOpenDisplay(displayName);
    if (!display_) GTEST_SKIP() << "no X server (DISPLAY is not set or not reachable)";
    const int screen = DefaultScreen(display_);
    width_ = DisplayWidth(display_, screen);
    height_ = DisplayHeight(display_, screen);
    const bool drawn = kind == WindowKind::Drawn;
    if (drawn) {
        ASSERT_EQ(DefaultDepth(display_, screen), 24) << "the tests expect a depth-24 screen";
    }

    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = eventMask | StructureNotifyMask;
    unsigned long valueMask = CWOverrideRedirect | CWEventMask;
    if (drawn) {
        // What is drawn stays; no background is painted over it.
        attributes.background_pixmap = None;
        valueMask |= CWBackPixmap;
    }
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, static_cast<unsigned>(width_),
                            static_cast<unsigned>(height_), 0, CopyFromParent, drawn ? InputOutput : InputOnly,
                            CopyFromParent, valueMask, &attributes);
    XMapRaised(display_, window_);
    XEvent event;
    do XWindowEvent(display_, window_, StructureNotifyMask, &event);
    while (event.type != MapNotify);
    if (drawn) gc_ = XCreateGC(display_, window_, 0, nullptr);
}

void X11ScreenTest::TearDown() {
    if (!display_) return;
    if (cursor_) XFreeCursor(display_, cursor_);
    if (gc_) XFreeGC(display_, gc_);
    if (window_) XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
}

void X11ScreenTest::DrawPattern(uint32_t (*pattern)(int x, int y)) {
    std::vector<uint32_t> pixels(static_cast<size_t>(width_) * height_);
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) pixels[static_cast<size_t>(y) * width_ + x] = pattern(x, y);
    }
    XImage* image = XCreateImage(display_, DefaultVisual(display_, DefaultScreen(display_)), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels.data()), static_cast<unsigned>(width_),
                                 static_cast<unsigned>(height_), 32, width_ * 4);
    ASSERT_NE(image, nullptr);
    XPutImage(display_, window_, gc_, image, 0, 0, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
    image->data = nullptr;  // the vector owns the pixels
    XDestroyImage(image);
    XSync(display_, False);
}

void X11ScreenTest::FillRect(int x, int y, int w, int h, uint32_t rgb) {
    XSetForeground(display_, gc_, rgb);
    XFillRectangle(display_, window_, gc_, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XSync(display_, False);
}

void X11ScreenTest::ResizeWindow(int width, int height) {
    width_ = width;
    height_ = height;
    XMoveResizeWindow(display_, window_, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(display_, False);
}

std::vector<uint8_t> X11ScreenTest::ReadRoot(int x, int y, int w, int h) {
    std::vector<uint8_t> bgra(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(w),
                              static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (!image) return {};
    for (int row = 0; row < h; ++row) {
        for (int column = 0; column < w; ++column) {
            const unsigned long pixel = XGetPixel(image, column, row);
            uint8_t* out = &bgra[(static_cast<size_t>(row) * static_cast<size_t>(w) + static_cast<size_t>(column)) * 4];
            out[0] = static_cast<uint8_t>(pixel & 0xFF);
            out[1] = static_cast<uint8_t>((pixel >> 8) & 0xFF);
            out[2] = static_cast<uint8_t>((pixel >> 16) & 0xFF);
            out[3] = 0xFF;
        }
    }
    XDestroyImage(image);
    return bgra;
}

void X11ScreenTest::WarpPointer(int x, int y) {
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
    XSync(display_, False);
}

void X11ScreenTest::DefineRedPointer() {
    constexpr int kSize = 8;
    const std::vector<char> bits(kSize * kSize / 8, static_cast<char>(0xFF));
    Pixmap source = XCreateBitmapFromData(display_, window_, bits.data(), kSize, kSize);
    Pixmap mask = XCreateBitmapFromData(display_, window_, bits.data(), kSize, kSize);
    XColor red{};
    red.red = 0xFFFF;
    red.flags = DoRed | DoGreen | DoBlue;
    XColor black{};
    black.flags = DoRed | DoGreen | DoBlue;
    cursor_ = XCreatePixmapCursor(display_, source, mask, &red, &black, 3, 2);
    XFreePixmap(display_, source);
    XFreePixmap(display_, mask);
    XDefineCursor(display_, window_, cursor_);
}

}  // namespace ksv::agent
