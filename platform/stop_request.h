// A request to end the run from outside the session: the operator's
// termination request (SIGTERM, SIGINT or SIGHUP on Linux; Ctrl+C, Ctrl+Break
// or closing the console on Windows) or the loss of the display server. Only the first request is kept. The serve command
// polls for it and ends through its normal tear-down, so that held input is
// released and the keyboard map given back whatever ended the run; a wait
// for a supporter ends with it too (the accept reports kInterrupted).
#pragma once

#include <string>

namespace ksv::platform {

// Safe inside a signal handler. signal: the signal number on Linux, the
// console control event on Windows.
void RequestStopForSignal(int signal) noexcept;
// From whichever thread noticed; displayName as the display server calls itself.
void RequestStopForLostDisplay(const char* displayName) noexcept;

bool StopRequested() noexcept;
// What asked, for the log: "SIGTERM received", "Ctrl+C received", "lost the
// connection to the X display :5"; empty while nothing asked.
std::string StopRequestText();

// From now on the termination requests above request a stop instead of
// ending the process at once.
void WatchTerminationRequests();
// A write to a closed pipe or socket fails with an error instead of ending
// the process (SIGPIPE on Linux; Windows never ends a process for it).
void IgnoreBrokenPipes();

// Tests only: forgets the request.
void ResetStopRequestForTests();

}  // namespace ksv::platform
