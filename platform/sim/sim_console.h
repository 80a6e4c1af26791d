// A simulated console for tests, with both faces a console can show: as the
// process's standard output it takes, without waiting, only as many bytes as
// it has room for (a pipe that nobody reads, a paused terminal); as the
// device behind a writer thread, its writes can be held for as long as the
// test likes, as a console window holds every write while the user selects
// text in it. It records everything it took.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/console_output.h"

namespace ksv::platform::sim {

class SimConsole final : public ConsoleOutput {
public:
    static constexpr size_t kUnlimited = std::numeric_limits<size_t>::max();

    size_t WriteNow(std::string_view bytes) override;
    // Takes all of bytes, waiting while writes are held; true.
    bool WriteAll(std::string_view bytes);

    // How many more bytes WriteNow takes from now on.
    void SetRoom(size_t bytes);
    // Holds every WriteAll until Release.
    void Hold();
    void Release();
    // Waits until a WriteAll is being held; false after a few seconds.
    bool WaitUntilAWriteIsHeld();

    std::string Text() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    size_t room_ = kUnlimited;
    bool held_ = false;
    int waiting_ = 0;
};

class ScopedSimConsole {
public:
    ScopedSimConsole() { InstallConsoleOutput(&console_); }
    ~ScopedSimConsole() { InstallConsoleOutput(nullptr); }
    ScopedSimConsole(const ScopedSimConsole&) = delete;
    ScopedSimConsole& operator=(const ScopedSimConsole&) = delete;
    SimConsole& operator*() { return console_; }
    SimConsole* operator->() { return &console_; }

private:
    SimConsole console_;
};

}  // namespace ksv::platform::sim
