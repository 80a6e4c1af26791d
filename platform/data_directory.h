// The agent's data directory as the operating system sees it: kept to the
// account that runs the agent (and the system), and files in it written so
// that no reader ever sees a half-written one. Statuses are last-error
// numbers (platform/status_codes.h, win32::k*); 0 is success.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace ksv::platform {

class DataDirectoryAccess {
public:
    virtual ~DataDirectoryAccess() = default;

    // Replaces whatever access the directory grants by full access for the
    // running account (and the system) alone. A directory owned by another
    // account is refused (win32::kAccessDenied) and left as it is.
    virtual uint32_t RestrictToOwner(const std::filesystem::path& directory) = 0;
    // Writes the whole file, readable by the running account only, under a
    // temporary name beside it and then renamed over it.
    virtual uint32_t WriteOwnerOnlyFile(const std::filesystem::path& file, std::span<const uint8_t> bytes) = 0;
};

// The data-directory access in force: the machine's own unless a test
// installed another.
DataDirectoryAccess& GetDataDirectoryAccess();
// Installs a data-directory access for the whole process; null puts the
// machine's back.
void InstallDataDirectoryAccess(DataDirectoryAccess* access);

}  // namespace ksv::platform
