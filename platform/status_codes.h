// The status and error numbers that the agent prints in its texts. Every
// backend reports these same numbers, so a text reads the same on every
// platform. Each area keeps its numbers in its own block below.
#pragma once

#include <cstdint>

namespace ksv::platform {

// Win32 error numbers (GetLastError style).
namespace win32 {
constexpr uint32_t kSuccess = 0;
// Screen capture: a copy from the screen refused (the screen cannot be read
// now), or asked of a surface that the backend did not make.
constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kInvalidHandle = 6;
}  // namespace win32

// Winsock error numbers.
namespace wsa {
}  // namespace wsa

// Security and key-storage statuses (HRESULT / SECURITY_STATUS / NTSTATUS).
namespace sec {
}  // namespace sec

}  // namespace ksv::platform
