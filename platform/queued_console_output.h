// Console text handed to a thread of its own, the only one that may wait for
// the console: callers drop bytes into a bounded queue without waiting, and
// that thread empties it through a sink that may block for as long as the
// console does (a pipe that nobody reads, a console window in which the user
// selects text). What does not fit is refused. Nothing ever joins that
// thread: an object that goes away leaves it to end once the sink returns,
// and the process exits around a thread that still waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/console_output.h"

namespace ksv::platform {

class QueuedConsoleOutput final : public ConsoleOutput {
public:
    // Writes all of bytes, waiting as long as the console makes it; false
    // once the console is gone, after which everything is refused. It is
    // kept, with what it holds, as long as the thread needs it.
    using Sink = std::function<bool(std::string_view bytes)>;

    QueuedConsoleOutput(Sink sink, size_t limitBytes);
    ~QueuedConsoleOutput() override;
    QueuedConsoleOutput(const QueuedConsoleOutput&) = delete;
    QueuedConsoleOutput& operator=(const QueuedConsoleOutput&) = delete;

    size_t WriteNow(std::string_view bytes) override;
    // Waits at most timeout for what was taken to reach the sink: for the
    // exit, so that the last lines reach a reader that keeps up.
    void Drain(std::chrono::milliseconds timeout);

private:
    struct State;
    // The writer thread: holds the state itself, so that neither the
    // object's end nor the process's waits for a sink that blocks.
    static void RunWriter(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

}  // namespace ksv::platform
