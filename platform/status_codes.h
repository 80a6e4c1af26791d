// The status and error numbers that the agent prints in its texts. Every
// backend reports these same numbers, so a text reads the same on every
// platform. Each area keeps its numbers in its own block below.
#pragma once

#include <cstdint>

namespace ksv::platform {

// Win32 error numbers (GetLastError style).
namespace win32 {
constexpr uint32_t kSuccess = 0;
// Files, folders, data protection and certificate names.
constexpr uint32_t kFileNotFound = 2;          // ERROR_FILE_NOT_FOUND
constexpr uint32_t kPathNotFound = 3;          // ERROR_PATH_NOT_FOUND
constexpr uint32_t kAccessDenied = 5;          // ERROR_ACCESS_DENIED
constexpr uint32_t kNotEnoughMemory = 8;       // ERROR_NOT_ENOUGH_MEMORY
constexpr uint32_t kInvalidData = 13;          // ERROR_INVALID_DATA: a damaged protected blob
constexpr uint32_t kWriteProtect = 19;         // ERROR_WRITE_PROTECT: a read-only file system
constexpr uint32_t kGenFailure = 31;           // ERROR_GEN_FAILURE: anything without a closer number
constexpr uint32_t kInvalidParameter = 87;     // ERROR_INVALID_PARAMETER
constexpr uint32_t kDiskFull = 112;            // ERROR_DISK_FULL
constexpr uint32_t kFilenameTooLong = 206;     // ERROR_FILENAME_EXCED_RANGE
constexpr uint32_t kDirectory = 267;           // ERROR_DIRECTORY: a path part that is not a folder
constexpr uint32_t kInvalidX500String = 0x80092023;  // CRYPT_E_INVALID_X500_STRING
}  // namespace win32

// Winsock error numbers.
namespace wsa {
}  // namespace wsa

// Security and key-storage statuses (HRESULT / SECURITY_STATUS / NTSTATUS).
namespace sec {
// Key storage (SECURITY_STATUS, the NTE_* numbers).
constexpr uint32_t kSuccess = 0;
constexpr uint32_t kBadKey = 0x80090003;             // NTE_BAD_KEY
constexpr uint32_t kBadData = 0x80090005;            // NTE_BAD_DATA
constexpr uint32_t kBadSignature = 0x80090006;       // NTE_BAD_SIGNATURE
constexpr uint32_t kBadFlags = 0x80090009;           // NTE_BAD_FLAGS
constexpr uint32_t kBadType = 0x8009000A;            // NTE_BAD_TYPE
constexpr uint32_t kBadKeyState = 0x8009000B;        // NTE_BAD_KEY_STATE; also a blob protected on another machine
constexpr uint32_t kNoMemory = 0x8009000E;           // NTE_NO_MEMORY
constexpr uint32_t kExists = 0x8009000F;             // NTE_EXISTS
constexpr uint32_t kBadKeyset = 0x80090016;          // NTE_BAD_KEYSET: no key of that name
constexpr uint32_t kFail = 0x80090020;               // NTE_FAIL
constexpr uint32_t kInvalidHandle = 0x80090026;      // NTE_INVALID_HANDLE
constexpr uint32_t kInvalidParameter = 0x80090027;   // NTE_INVALID_PARAMETER
constexpr uint32_t kBufferTooSmall = 0x80090028;     // NTE_BUFFER_TOO_SMALL
constexpr uint32_t kNotSupported = 0x80090029;       // NTE_NOT_SUPPORTED: e.g. a plaintext export not allowed
// Primitives (NTSTATUS).
constexpr uint32_t kStatusUnsuccessful = 0xC0000001;      // STATUS_UNSUCCESSFUL
constexpr uint32_t kStatusInvalidParameter = 0xC000000D;  // STATUS_INVALID_PARAMETER
constexpr uint32_t kStatusNoMemory = 0xC0000017;          // STATUS_NO_MEMORY
constexpr uint32_t kStatusInvalidSignature = 0xC000A000;  // STATUS_INVALID_SIGNATURE
}  // namespace sec

}  // namespace ksv::platform
