// An X client that reads its key presses late, as a busy application does:
// once events are waiting it sleeps for the delay given as its one argument
// (milliseconds) before it reads its queue, and then translates each press
// with the keyboard map of that moment, as Xlib fetches it after a change.
// It prints "ready" once its window is mapped and holds the focus, then the
// UTF-8 text of every press that gives a character.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// The character a keysym types, or 0: Latin-1 keysyms are their code points,
// and the Unicode range carries the code point in its low bits.
char32_t CodePointOf(KeySym keysym) {
    if ((keysym & 0xFF000000) == 0x01000000) return static_cast<char32_t>(keysym & 0x00FFFFFF);
    if (keysym >= 0x20 && keysym < 0x100 && keysym != 0x7F) return static_cast<char32_t>(keysym);
    return 0;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int delayMs = argc > 1 ? std::atoi(argv[1]) : 100;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "could not open the X display\n");
        return 1;
    }
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 400, 100, 0, 0, 0);
    XSelectInput(display, window, KeyPressMask | StructureNotifyMask);
    XMapRaised(display, window);
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == MapNotify) break;
    }
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);

    for (;;) {
        if (XPending(display) == 0) {
            pollfd descriptor = {ConnectionNumber(display), POLLIN, 0};
            if (poll(&descriptor, 1, -1) < 0) return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        std::string typed;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
            } else if (event.type == KeyPress) {
                char ignored[8];
                KeySym keysym = NoSymbol;
                XLookupString(&event.xkey, ignored, sizeof ignored, &keysym, nullptr);
                if (const char32_t c = CodePointOf(keysym)) AppendUtf8(typed, c);
            }
        }
        if (!typed.empty()) {
            std::fwrite(typed.data(), 1, typed.size(), stdout);
            std::fflush(stdout);
        }
    }
}
