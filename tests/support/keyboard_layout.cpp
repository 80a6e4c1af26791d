#include "tests/support/keyboard_layout.h"

#include <sys/wait.h>

#include <cstdlib>

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>

namespace ksv::agent::testing {
namespace {

bool RunQuietly(const std::string& commandLine) {
    const std::string command = commandLine + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

KeyboardLayoutChange::KeyboardLayoutChange()
    : display_(XOpenDisplay(nullptr)), keymapFile_((folder_.path() / "saved.xkb").string()) {
    if (!display_) return;
    // What setxkbmap -query shows lives on the root window apart from the map.
    rulesAtom_ = XInternAtom(display_, "_XKB_RULES_NAMES", False);
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), rulesAtom_, 0, 1024, False, AnyPropertyType,
                           &rulesType_, &format, &count, &after, &data) == Success &&
        data) {
        rulesNames_.assign(data, data + count);
        XFree(data);
    }
    saved_ = RunQuietly("xkbcomp -xkb \"$DISPLAY\" '" + keymapFile_ + "'");
}

KeyboardLayoutChange::~KeyboardLayoutChange() {
    if (display_) {
        // A key that a failing test left down would repeat into the tests
        // that follow.
        for (int keycode : KeycodesDown(display_)) {
            XTestFakeKeyEvent(display_, static_cast<unsigned>(keycode), False, CurrentTime);
        }
    }
    if (saved_) {
        RunQuietly("xkbcomp '" + keymapFile_ + "' \"$DISPLAY\"");
        if (rulesType_ != None) {
            XChangeProperty(display_, DefaultRootWindow(display_), rulesAtom_, rulesType_, 8, PropModeReplace,
                            rulesNames_.data(), static_cast<int>(rulesNames_.size()));
        }
        XSync(display_, False);
    }
    if (display_) XCloseDisplay(display_);
}

bool KeyboardLayoutChange::Apply(const std::string& commandLine) { return saved_ && RunQuietly(commandLine); }

std::vector<int> KeycodesDown(::Display* display) {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    std::vector<int> down;
    for (int keycode = 0; keycode < 256; ++keycode) {
        if (keys[keycode / 8] & (1 << (keycode % 8))) down.push_back(keycode);
    }
    return down;
}

}  // namespace ksv::agent::testing
