// The status and error numbers that the agent prints in its texts. Every
// backend reports these same numbers, so a text reads the same on every
// platform. Each area keeps its numbers in its own block below.
#pragma once

#include <cstdint>

namespace ksv::platform {

// Win32 error numbers (GetLastError style).
namespace win32 {
constexpr uint32_t kSuccess = 0;
}  // namespace win32

// Winsock error numbers.
namespace wsa {
}  // namespace wsa

// Security and key-storage statuses (HRESULT / SECURITY_STATUS / NTSTATUS).
namespace sec {
}  // namespace sec

// Imaging statuses (HRESULT), reported when the JPEG library is unavailable.
namespace imaging {
constexpr uint32_t kOutOfMemory = 0x8007000E;       // E_OUTOFMEMORY: no coder state
constexpr uint32_t kClassNotRegistered = 0x80040154;  // REGDB_E_CLASSNOTREG: no library
}  // namespace imaging

}  // namespace ksv::platform
