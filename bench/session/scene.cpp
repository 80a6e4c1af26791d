#include "bench/session/scene.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "tests/support/screen_content.h"

namespace ksv::bench {
namespace {

using agent::testing::MakeScreenPixels;
using agent::testing::ScreenContent;

constexpr int kMoverWidth = 480;
constexpr int kMoverHeight = 320;

void EndClient(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

}  // namespace

void Pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

Scene::~Scene() {
    EndClient(flood_);
    EndClient(terminal_);
    if (display_) XCloseDisplay(display_);
}

bool Scene::Open(const std::string& display, std::string& error) {
    name_ = display;
    display_ = XOpenDisplay(display.c_str());
    if (!display_) {
        error = "cannot open X display " + display;
        return false;
    }
    width_ = DisplayWidth(display_, DefaultScreen(display_));
    height_ = DisplayHeight(display_, DefaultScreen(display_));
    // A desktop background the agent can see (the bare root reads back black).
    MakeWindow(0, 0, width_, height_, MakeScreenPixels(ScreenContent::Gradient, width_, height_, 1));
    probe_ = MakeWindow(width_ - 24, height_ - 24, 16, 16, std::vector<uint8_t>(16 * 16 * 4, 0));
    XSync(display_, False);
    return true;
}

Window Scene::MakeWindow(int x, int y, int width, int height, const std::vector<uint8_t>& bgra) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const int screen = DefaultScreen(display_);
    const Window window = XCreateWindow(display_, RootWindow(display_, screen), x, y, static_cast<unsigned>(width),
                                        static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                        CWOverrideRedirect, &attributes);
    // The content as the window's background: the server redraws it itself.
    const Pixmap pixmap = XCreatePixmap(display_, window, static_cast<unsigned>(width),
                                        static_cast<unsigned>(height), 24);
    std::vector<char> data(bgra.begin(), bgra.end());
    XImage* image = XCreateImage(display_, DefaultVisual(display_, screen), 24, ZPixmap, 0, data.data(),
                                 static_cast<unsigned>(width), static_cast<unsigned>(height), 32, width * 4);
    XPutImage(display_, pixmap, DefaultGC(display_, screen), image, 0, 0, 0, 0, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
    image->data = nullptr;
    XDestroyImage(image);
    XSetWindowBackgroundPixmap(display_, window, pixmap);
    XFreePixmap(display_, pixmap);
    XMapWindow(display_, window);
    return window;
}

void Scene::Raise() {
    XRaiseWindow(display_, probe_);
    XSync(display_, False);
}

std::chrono::steady_clock::time_point Scene::ShowProbe(uint32_t rgb) {
    XSetWindowBackground(display_, probe_, rgb);
    XClearWindow(display_, probe_);
    XRaiseWindow(display_, probe_);
    XSync(display_, False);
    return std::chrono::steady_clock::now();
}

pid_t Scene::StartClient(const std::vector<std::string>& arguments) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, 0);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        ::setenv("DISPLAY", name_.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

void Scene::OpenTerminal() {
    terminal_ = StartClient({"xterm", "-geometry", "90x24+40+40", "-bg", "white", "-fg", "black"});
    Pause(1500);
    Raise();
    // Keystrokes go to the window under the pointer.
    XTestFakeMotionEvent(display_, DefaultScreen(display_), 200, 120, CurrentTime);
    XSync(display_, False);
}

void Scene::Type(const std::string& text) {
    for (const char c : text) {
        const KeySym symbol = c == ' ' ? XK_space : c == '\n' ? XK_Return : static_cast<KeySym>(c);
        const KeyCode code = XKeysymToKeycode(display_, symbol);
        if (code == 0) continue;
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        XSync(display_, False);
        Pause(70);
    }
}

void Scene::StartFlood() {
    flood_ = StartClient({"xterm", "-geometry", "110x40+420+80", "-e", "sh", "-c",
                          "seq -f '%g  the quick brown fox jumps over the lazy dog, again and again' 1 1000000000"});
}

void Scene::StopFlood() { EndClient(flood_); }

void Scene::MoveWindow(int step, int steps) {
    const int travel = width_ - kMoverWidth - 40;
    const int x = 20 + travel * step / std::max(steps - 1, 1);
    const int y = 160 + (height_ / 3) * step / std::max(steps - 1, 1);
    if (!mover_) {
        std::vector<uint8_t> content = MakeScreenPixels(ScreenContent::Chrome, kMoverWidth, kMoverHeight, 5);
        const std::vector<uint8_t> text = MakeScreenPixels(ScreenContent::Text, kMoverWidth - 40, kMoverHeight - 80, 6);
        for (int row = 0; row < kMoverHeight - 80; ++row) {
            std::memcpy(&content[(static_cast<size_t>(row + 50) * kMoverWidth + 10) * 4],
                        &text[static_cast<size_t>(row) * (kMoverWidth - 40) * 4], (kMoverWidth - 40) * 4);
        }
        mover_ = MakeWindow(x, y, kMoverWidth, kMoverHeight, content);
        Raise();
        return;
    }
    XMoveWindow(display_, mover_, x, y);
    XSync(display_, False);
}

void Scene::HideWindow() {
    if (!mover_) return;
    XDestroyWindow(display_, mover_);
    mover_ = 0;
    XSync(display_, False);
}

void Scene::ShowPhoto() {
    const int w = std::min(900, width_ - 300), h = std::min(600, height_ - 200);
    photo_ = MakeWindow(200, 120, w, h, MakeScreenPixels(ScreenContent::Photo, w, h, 7));
    Raise();
}

void Scene::HidePhoto() {
    if (!photo_) return;
    XDestroyWindow(display_, photo_);
    photo_ = 0;
    XSync(display_, False);
}

ScreenImage Scene::Grab() {
    ScreenImage screen{width_, height_, {}};
    XImage* image = XGetImage(display_, RootWindow(display_, DefaultScreen(display_)), 0, 0,
                              static_cast<unsigned>(width_), static_cast<unsigned>(height_), AllPlanes, ZPixmap);
    if (!image) return screen;
    screen.bgra.resize(static_cast<size_t>(width_) * height_ * 4);
    for (int y = 0; y < height_; ++y) {
        const char* row = image->data + static_cast<size_t>(y) * static_cast<size_t>(image->bytes_per_line);
        std::memcpy(&screen.bgra[static_cast<size_t>(y) * width_ * 4], row, static_cast<size_t>(width_) * 4);
        for (int x = 0; x < width_; ++x) screen.bgra[(static_cast<size_t>(y) * width_ + x) * 4 + 3] = 255;
    }
    XDestroyImage(image);
    return screen;
}

}  // namespace ksv::bench
