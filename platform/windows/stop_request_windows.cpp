// Termination requests on Windows: the console's Ctrl+C, Ctrl+Break and close
// events request a stop from the console control handler, which the system
// runs on a thread of its own, and a manual-reset event set with the request
// wakes the waits that end with a stop. Windows ends no process for a write
// to a closed pipe or socket, so there is nothing to ignore.
#include <windows.h>

#include <mutex>

#include "platform/stop_request.h"
#include "platform/stop_request_backend.h"
#include "platform/windows/stop_wake_windows.h"

namespace ksv::platform {
namespace {

// The system ends the process once the handler of a closing console returns
// (and after about five seconds in any case); until then the main thread runs
// the tear-down, and its end ends the process first.
constexpr DWORD kCloseGraceMs = 5000;

HANDLE wakeEvent = nullptr;
std::once_flag eventOnce;

void MakeWakeEvent() {
    std::call_once(eventOnce, [] { wakeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); });
}

BOOL WINAPI OnConsoleControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            RequestStopForSignal(static_cast<int>(event));
            return TRUE;
        case CTRL_CLOSE_EVENT:
            RequestStopForSignal(static_cast<int>(event));
            Sleep(kCloseGraceMs);
            return TRUE;
        default:
            // Log-off and shut-down go to the next handler, the system's.
            return FALSE;
    }
}

}  // namespace

const char* TerminationRequestName(int event) noexcept {
    switch (event) {
        case CTRL_C_EVENT:
            return "Ctrl+C";
        case CTRL_BREAK_EVENT:
            return "Ctrl+Break";
        case CTRL_CLOSE_EVENT:
            return "console close";
        default:
            return "a console event";
    }
}

void WakeStopWaiters() noexcept {
    if (wakeEvent) SetEvent(wakeEvent);
}

void QuietStopWaiters() noexcept {
    if (wakeEvent) ResetEvent(wakeEvent);
}

void WatchTerminationRequests() {
    MakeWakeEvent();
    SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}

void IgnoreBrokenPipes() {}

HANDLE StopWakeEvent() {
    MakeWakeEvent();
    return wakeEvent;
}

}  // namespace ksv::platform
