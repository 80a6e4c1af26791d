// What each backend gives the shared stop request: the name of its
// termination requests and the wake-up of the waits that end with a stop.
#pragma once

namespace ksv::platform {

// "SIGTERM", "Ctrl+C", ...: how the log names the request.
const char* TerminationRequestName(int request) noexcept;
// Wakes every wait that ends with a stop; safe inside a signal handler.
void WakeStopWaiters() noexcept;
// Tests only: puts the wake-up back to its quiet state.
void QuietStopWaiters() noexcept;

}  // namespace ksv::platform
