// The last-error number that a Windows file call would report for an errno
// value, so that failure texts read the same on every platform.
#pragma once

#include <cstdint>

namespace ksv::platform::linux_backend {

uint32_t Win32ErrorFromErrno(int error);

}  // namespace ksv::platform::linux_backend
