// The agent's data directory as the operating system sees it: kept to the
// account that runs the agent (and the system), and files in it written so
// that no reader ever sees a half-written one. Statuses are last-error
// numbers (platform/status_codes.h, win32::k*); 0 is success.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace ksv::platform {

// Held while a run reads or makes the files of a directory; released by
// destroying it.
class DirectoryLock {
public:
    virtual ~DirectoryLock() = default;
};

class DataDirectoryAccess {
public:
    virtual ~DataDirectoryAccess() = default;

    // Keeps every other run of the agent away from the directory's files
    // until the lock is destroyed, so that of several runs that find a file
    // missing only the first makes it and the others then read it. Waits for
    // a lock that another run holds, at most a few seconds. Temporary files
    // that an earlier run left beside its files (killed while writing) are
    // removed once the lock is held, since no other run can be writing then.
    virtual uint32_t Lock(const std::filesystem::path& directory, std::unique_ptr<DirectoryLock>& lock) = 0;

    // Replaces whatever access the directory grants by full access for the
    // running account (and the system) alone. A directory owned by another
    // account is refused (win32::kInvalidOwner) and left as it is.
    virtual uint32_t RestrictToOwner(const std::filesystem::path& directory) = 0;
    // Reads a whole file of at most `largest` bytes, without ever waiting on
    // it: anything but a regular file, also behind a link (a FIFO, a device,
    // a directory, a link to nothing), is refused with win32::kBadFileType
    // before it is opened for reading. A missing file gives
    // win32::kFileNotFound (win32::kPathNotFound when a folder above it is
    // missing or no folder), a larger one win32::kFileTooLarge unread, an
    // I/O error win32::kReadFault. bytes is empty on every failure.
    virtual uint32_t ReadWholeFile(const std::filesystem::path& file, size_t largest, std::vector<uint8_t>& bytes) = 0;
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
