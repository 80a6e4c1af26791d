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
// Files, folders, data protection and certificate names (with
// kAccessDenied above for a directory or secret that is not ours).
constexpr uint32_t kFileNotFound = 2;          // ERROR_FILE_NOT_FOUND
constexpr uint32_t kPathNotFound = 3;          // ERROR_PATH_NOT_FOUND
constexpr uint32_t kNotEnoughMemory = 8;       // ERROR_NOT_ENOUGH_MEMORY
constexpr uint32_t kInvalidData = 13;          // ERROR_INVALID_DATA: a damaged protected blob
constexpr uint32_t kWriteProtect = 19;         // ERROR_WRITE_PROTECT: a read-only file system
constexpr uint32_t kReadFault = 30;            // ERROR_READ_FAULT: an I/O error while reading a file
constexpr uint32_t kGenFailure = 31;           // ERROR_GEN_FAILURE: anything without a closer number
constexpr uint32_t kLockViolation = 33;        // ERROR_LOCK_VIOLATION: another run holds a directory's lock
constexpr uint32_t kInvalidParameter = 87;     // ERROR_INVALID_PARAMETER
constexpr uint32_t kDiskFull = 112;            // ERROR_DISK_FULL
constexpr uint32_t kFilenameTooLong = 206;     // ERROR_FILENAME_EXCED_RANGE
constexpr uint32_t kBadFileType = 222;         // ERROR_BAD_FILE_TYPE: not a regular file (FIFO, device, directory, broken link)
constexpr uint32_t kFileTooLarge = 223;        // ERROR_FILE_TOO_LARGE
// ERROR_INVALID_OWNER: a data directory whose owner is another account, which
// the agent refuses to claim.
constexpr uint32_t kInvalidOwner = 1307;
constexpr uint32_t kInvalidX500String = 0x80092023;  // CRYPT_E_INVALID_X500_STRING
}  // namespace win32

// Winsock error numbers.
namespace wsa {
// Socket call errors (the WSAE* numbers).
constexpr int32_t kInterrupted = 10004;            // WSAEINTR
constexpr int32_t kBadHandle = 10009;              // WSAEBADF
constexpr int32_t kAccessDenied = 10013;           // WSAEACCES
constexpr int32_t kBadAddress = 10014;             // WSAEFAULT
constexpr int32_t kInvalidArgument = 10022;        // WSAEINVAL
constexpr int32_t kTooManySockets = 10024;         // WSAEMFILE
constexpr int32_t kWouldBlock = 10035;             // WSAEWOULDBLOCK
constexpr int32_t kInProgress = 10036;             // WSAEINPROGRESS
constexpr int32_t kAlreadyInProgress = 10037;      // WSAEALREADY
constexpr int32_t kNotSocket = 10038;              // WSAENOTSOCK
constexpr int32_t kDestinationRequired = 10039;    // WSAEDESTADDRREQ
constexpr int32_t kMessageTooLong = 10040;         // WSAEMSGSIZE
constexpr int32_t kWrongProtocolType = 10041;      // WSAEPROTOTYPE
constexpr int32_t kBadProtocolOption = 10042;      // WSAENOPROTOOPT
constexpr int32_t kProtocolNotSupported = 10043;   // WSAEPROTONOSUPPORT
constexpr int32_t kSocketTypeNotSupported = 10044; // WSAESOCKTNOSUPPORT
constexpr int32_t kOperationNotSupported = 10045;  // WSAEOPNOTSUPP
constexpr int32_t kFamilyNotSupported = 10047;     // WSAEAFNOSUPPORT
constexpr int32_t kAddressInUse = 10048;           // WSAEADDRINUSE
constexpr int32_t kAddressNotAvailable = 10049;    // WSAEADDRNOTAVAIL
constexpr int32_t kNetworkDown = 10050;            // WSAENETDOWN
constexpr int32_t kNetworkUnreachable = 10051;     // WSAENETUNREACH
constexpr int32_t kNetworkReset = 10052;           // WSAENETRESET
constexpr int32_t kConnectionAborted = 10053;      // WSAECONNABORTED
constexpr int32_t kConnectionReset = 10054;        // WSAECONNRESET
constexpr int32_t kNoBufferSpace = 10055;          // WSAENOBUFS
constexpr int32_t kAlreadyConnected = 10056;       // WSAEISCONN
constexpr int32_t kNotConnected = 10057;           // WSAENOTCONN
constexpr int32_t kShutDown = 10058;               // WSAESHUTDOWN
constexpr int32_t kTimedOut = 10060;               // WSAETIMEDOUT
constexpr int32_t kConnectionRefused = 10061;      // WSAECONNREFUSED
constexpr int32_t kHostDown = 10064;               // WSAEHOSTDOWN
constexpr int32_t kHostUnreachable = 10065;        // WSAEHOSTUNREACH
constexpr int32_t kSystemCallFailure = 10107;      // WSASYSCALLFAILURE: anything without a closer number
constexpr int32_t kServiceNotFound = 10109;        // WSATYPE_NOT_FOUND
// Name resolution errors.
constexpr int32_t kNotEnoughMemory = 8;            // WSA_NOT_ENOUGH_MEMORY
constexpr int32_t kHostNotFound = 11001;           // WSAHOST_NOT_FOUND
constexpr int32_t kTryAgain = 11002;               // WSATRY_AGAIN
constexpr int32_t kNoRecovery = 11003;             // WSANO_RECOVERY
constexpr int32_t kNoData = 11004;                 // WSANO_DATA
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
// TLS engine (SECURITY_STATUS of the security package). Positive values are
// informational; everything with the top bit set is a failure.
constexpr uint32_t kTlsOk = 0x00000000;                 // SEC_E_OK
constexpr uint32_t kTlsContinueNeeded = 0x00090312;     // SEC_I_CONTINUE_NEEDED
constexpr uint32_t kTlsCompleteNeeded = 0x00090313;     // SEC_I_COMPLETE_NEEDED
constexpr uint32_t kTlsCompleteAndContinue = 0x00090314;  // SEC_I_COMPLETE_AND_CONTINUE
constexpr uint32_t kTlsContextExpired = 0x00090317;     // SEC_I_CONTEXT_EXPIRED: the peer's close alert
constexpr uint32_t kTlsRenegotiate = 0x00090321;        // SEC_I_RENEGOTIATE: the peer asks for a new handshake
constexpr uint32_t kTlsInsufficientMemory = 0x80090300;  // SEC_E_INSUFFICIENT_MEMORY
constexpr uint32_t kTlsInvalidHandle = 0x80090301;      // SEC_E_INVALID_HANDLE: no context, or not established
constexpr uint32_t kTlsInternalError = 0x80090304;      // SEC_E_INTERNAL_ERROR
constexpr uint32_t kTlsInvalidToken = 0x80090308;       // SEC_E_INVALID_TOKEN: bytes that are no TLS record
constexpr uint32_t kTlsUnknownCredentials = 0x8009030D;  // SEC_E_UNKNOWN_CREDENTIALS: certificate and key unusable
constexpr uint32_t kTlsNoCredentials = 0x8009030E;      // SEC_E_NO_CREDENTIALS: no key, or no peer certificate
constexpr uint32_t kTlsMessageAltered = 0x8009030F;     // SEC_E_MESSAGE_ALTERED: a record whose integrity check fails
constexpr uint32_t kTlsIncompleteMessage = 0x80090318;  // SEC_E_INCOMPLETE_MESSAGE: a partial record
constexpr uint32_t kTlsIllegalMessage = 0x80090326;     // SEC_E_ILLEGAL_MESSAGE: a malformed handshake or a fatal alert
constexpr uint32_t kTlsEncryptFailure = 0x80090329;     // SEC_E_ENCRYPT_FAILURE
constexpr uint32_t kTlsDecryptFailure = 0x80090330;     // SEC_E_DECRYPT_FAILURE: a record that does not authenticate
constexpr uint32_t kTlsAlgorithmMismatch = 0x80090331;  // SEC_E_ALGORITHM_MISMATCH: no common protocol or cipher
}  // namespace sec

// Desktop duplication statuses (HRESULT).
namespace duplication {
constexpr uint32_t kOk = 0;
constexpr uint32_t kInvalidCall = 0x887A0001;            // asked out of turn (an image is already held, or none is)
constexpr uint32_t kMoreData = 0x887A0003;               // the buffer is too small for the rectangles
constexpr uint32_t kUnsupported = 0x887A0004;            // the output or the system cannot be duplicated
constexpr uint32_t kNotCurrentlyAvailable = 0x887A0022;  // the output is duplicated already, or not reachable now
constexpr uint32_t kAccessLost = 0x887A0026;             // the duplication stopped (mode change, desktop switch, server gone)
constexpr uint32_t kWaitTimeout = 0x887A0027;            // no new image within the time-out
}  // namespace duplication

// Imaging statuses (HRESULT), reported when the JPEG library is unavailable.
namespace imaging {
constexpr uint32_t kOutOfMemory = 0x8007000E;       // E_OUTOFMEMORY: no coder state
constexpr uint32_t kClassNotRegistered = 0x80040154;  // REGDB_E_CLASSNOTREG: no library
}  // namespace imaging

}  // namespace ksv::platform
