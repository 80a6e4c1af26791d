// The process's standard output and error as the platform writes them, each
// one object that lives until the very end (a line may be logged from any
// thread until then). What a backend queues for a console that may wait
// gets a short while at the process's exit to reach a reader who keeps up.
#pragma once

#include <chrono>

#include "platform/console_output.h"

namespace ksv::platform {

// Bytes a standard stream's queue takes before it refuses more.
inline constexpr size_t kStandardStreamQueueBytes = 256 * 1024;

enum class StandardStreamName { Output, Error };

class StandardStream : public ConsoleOutput {
public:
    // Waits at most timeout for what is queued to be written.
    virtual void Drain(std::chrono::milliseconds timeout) = 0;
};

// Made by the backend, once for each stream.
StandardStream* MakeStandardStream(StandardStreamName name);

// Called by a backend once it queues lines: from then on the process's exit
// drains both streams for a short while.
void DrainStandardStreamsAtExit();

// Waits at most timeout for each stream's queued lines to be written: for a
// process that ends without its exit handlers (a forked child's _exit).
void DrainStandardStreams(std::chrono::milliseconds timeout);

}  // namespace ksv::platform
