// The Windows side of the stop request: an event that is set once a stop was
// requested, for waits that must end with it.
#pragma once

#include <windows.h>

namespace ksv::platform {

// A manual-reset event; null when it could not be made, and then waits only
// see the request when they wake for another reason.
HANDLE StopWakeEvent();

}  // namespace ksv::platform
