#include "platform/linux/errno_status.h"

#include <cerrno>

#include "platform/status_codes.h"

namespace ksv::platform::linux_backend {

uint32_t Win32ErrorFromErrno(int error) {
    switch (error) {
    case 0: return win32::kSuccess;
    case ENOENT: return win32::kFileNotFound;
    case ENOTDIR:
    case ELOOP: return win32::kPathNotFound;
    case EACCES:
    case EPERM: return win32::kAccessDenied;
    case ENOMEM: return win32::kNotEnoughMemory;
    case EROFS: return win32::kWriteProtect;
    case ENOSPC:
    case EDQUOT: return win32::kDiskFull;
    case ENAMETOOLONG: return win32::kFilenameTooLong;
    case EINVAL: return win32::kInvalidParameter;
    default: return win32::kGenFailure;
    }
}

}  // namespace ksv::platform::linux_backend
