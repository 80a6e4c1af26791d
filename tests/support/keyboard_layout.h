// The X server's keyboard layout changed the way a local user changes it
// (setxkbmap, xmodmap), and put back exactly as it was when the object goes:
// the whole key map and the layout names that setxkbmap reports; a key still
// down then is let go. Also what the server holds down, for tests that look
// for keys left pressed.
#pragma once

#include <string>
#include <vector>

#include "tests/support/temp_directory.h"

// Last: Xlib's macros would clash with the headers of the agent.
#include <X11/Xlib.h>

namespace ksv::agent::testing {

class KeyboardLayoutChange {
public:
    // Saves the layout of the display that DISPLAY names.
    KeyboardLayoutChange();
    ~KeyboardLayoutChange();
    KeyboardLayoutChange(const KeyboardLayoutChange&) = delete;
    KeyboardLayoutChange& operator=(const KeyboardLayoutChange&) = delete;

    bool Saved() const { return saved_; }
    // Runs a shell command line (an X client that changes the map) and
    // waits until it is done; false when it failed.
    bool Apply(const std::string& commandLine);

private:
    ksv::test::TempDirectory folder_;
    ::Display* display_ = nullptr;
    std::string keymapFile_;
    std::vector<unsigned char> rulesNames_;
    Atom rulesAtom_ = 0;
    Atom rulesType_ = 0;
    bool saved_ = false;
};

// The keycodes that the server's core keyboard has down, ascending.
std::vector<int> KeycodesDown(::Display* display);

}  // namespace ksv::agent::testing
