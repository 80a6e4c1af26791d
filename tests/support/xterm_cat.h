// A real terminal to type into: an xterm in a UTF-8 locale that runs `cat`
// into a file with echo off and holds the keyboard focus, so that the file
// holds exactly what reached the terminal as keys. The terminal does not
// wait for whole lines: each character reaches the file as it is typed.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/child_process.h"

namespace ksv::testing {

class XtermCat {
public:
    // title names the window, so that it can be found and focused.
    XtermCat(std::filesystem::path file, const std::string& title);

    // Whether the terminal came up, runs cat and has the focus.
    bool Ready() const { return ready_; }
    // What cat wrote so far.
    std::string Typed() const;
    size_t TypedBytes() const;

private:
    std::filesystem::path file_;
    std::unique_ptr<ChildProcess> xterm_;
    bool ready_ = false;
};

}  // namespace ksv::testing
