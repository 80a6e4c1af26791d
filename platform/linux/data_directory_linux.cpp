// The data directory on Linux: mode 0700 for the owning account (root needs no
// grant), no POSIX ACL entries, and a refusal to take over a directory that
// another account owns. The ACL entries are extended attributes of the
// directory and are removed as such, without a dependency on libacl. Runs
// exclude each other with flock on the directory itself, so no lock file is
// ever left behind.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "platform/data_directory.h"
#include "platform/linux/errno_status.h"
#include "platform/machine_services.h"
#include "platform/status_codes.h"
#include "platform/temporary_file_name.h"

namespace ksv::platform {
namespace {

using linux_backend::Win32ErrorFromErrno;

// Both the access list and the default list that new entries would inherit.
constexpr const char* kAclAttributes[] = {"system.posix_acl_access", "system.posix_acl_default"};

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// How long a run waits for another to finish with a directory: far longer
// than making a key takes.
constexpr std::chrono::seconds kLockWait{10};
constexpr std::chrono::milliseconds kLockRetry{20};

// Removes the regular files of the directory that carry a temporary name.
void RemoveTemporaries(int directoryFd) {
    const int listFd = dup(directoryFd);
    if (listFd < 0) return;
    DIR* listing = fdopendir(listFd);
    if (!listing) {
        close(listFd);
        return;
    }
    while (const dirent* entry = readdir(listing)) {
        if (!IsTemporaryFileName(entry->d_name)) continue;
        struct stat info {};
        if (fstatat(directoryFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
            unlinkat(directoryFd, entry->d_name, 0);
        }
    }
    closedir(listing);
}

bool WriteAll(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

// The failure to reach an entry that lstat has just found: never "missing",
// since a caller may make a new file in place of a missing one.
uint32_t ExistingEntryError(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP: return win32::kBadFileType;  // a link to nothing, or to itself
    case EIO: return win32::kReadFault;
    default: return Win32ErrorFromErrno(error);
    }
}

// Reads to the end, at most largest + 1 bytes, so that a file that grew
// after it was measured is still seen to be too large.
uint32_t ReadToEnd(int fd, size_t largest, std::vector<uint8_t>& bytes) {
    uint8_t chunk[4096];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return ExistingEntryError(errno);
        if (got == 0) return win32::kSuccess;
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (bytes.size() > largest) return win32::kFileTooLarge;
    }
}

// The flock lives as long as the descriptor.
class FlockDirectoryLock final : public DirectoryLock {
public:
    explicit FlockDirectoryLock(int fd) : fd_(fd) {}

private:
    FileDescriptor fd_;
};

class MachineDataDirectoryAccess final : public DataDirectoryAccess {
public:
    uint32_t Lock(const std::filesystem::path& directory, std::unique_ptr<DirectoryLock>& lock) override {
        lock.reset();
        FileDescriptor fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0) return Win32ErrorFromErrno(errno);
        const auto giveUp = std::chrono::steady_clock::now() + kLockWait;
        while (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) return Win32ErrorFromErrno(errno);
            if (std::chrono::steady_clock::now() >= giveUp) return win32::kLockViolation;
            std::this_thread::sleep_for(kLockRetry);
        }
        RemoveTemporaries(fd.get());
        lock = std::make_unique<FlockDirectoryLock>(fd.release());
        return win32::kSuccess;
    }

    uint32_t RestrictToOwner(const std::filesystem::path& directory) override {
        FileDescriptor fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0) return Win32ErrorFromErrno(errno);
        struct stat info {};
        if (fstat(fd.get(), &info) != 0) return Win32ErrorFromErrno(errno);
        // Whoever owns a directory can change its rules back or swap its
        // entries; one that belongs to another account is not ours to claim.
        if (info.st_uid != geteuid()) return win32::kInvalidOwner;
        for (const char* attribute : kAclAttributes) {
            if (fremovexattr(fd.get(), attribute) != 0 && errno != ENODATA && errno != ENOTSUP) {
                return Win32ErrorFromErrno(errno);
            }
        }
        if (fchmod(fd.get(), S_IRWXU) != 0) return Win32ErrorFromErrno(errno);
        return win32::kSuccess;
    }

    uint32_t ReadWholeFile(const std::filesystem::path& file, size_t largest, std::vector<uint8_t>& bytes) override {
        bytes.clear();
        struct stat named {};
        if (lstat(file.c_str(), &named) != 0) return Win32ErrorFromErrno(errno);
        // What a link leads to is judged before anything is opened: opening
        // a FIFO for reading would wait for a writer, and opening a device
        // may do things of its own.
        struct stat target {};
        if (stat(file.c_str(), &target) != 0) return ExistingEntryError(errno);
        if (!S_ISREG(target.st_mode)) return win32::kBadFileType;
        // Should the entry be swapped after the check, the open still does
        // not wait, and the open file is checked again.
        FileDescriptor fd(open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (fd.get() < 0) return ExistingEntryError(errno);
        struct stat opened {};
        if (fstat(fd.get(), &opened) != 0) return ExistingEntryError(errno);
        if (!S_ISREG(opened.st_mode)) return win32::kBadFileType;
        if (opened.st_size > 0 && static_cast<uintmax_t>(opened.st_size) > largest) return win32::kFileTooLarge;
        const uint32_t status = ReadToEnd(fd.get(), largest, bytes);
        if (status != win32::kSuccess) bytes.clear();
        return status;
    }

    uint32_t WriteOwnerOnlyFile(const std::filesystem::path& file, std::span<const uint8_t> bytes) override {
        std::filesystem::path temporary = file;
        temporary += TemporaryFileSuffix(static_cast<uint64_t>(getpid()), nextTemporary_.fetch_add(1));
        FileDescriptor fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
        if (fd.get() < 0) return Win32ErrorFromErrno(errno);
        int error = 0;
        errno = 0;
        if (!WriteAll(fd.get(), bytes) || fsync(fd.get()) != 0) error = errno ? errno : EIO;
        if (close(fd.release()) != 0 && error == 0) error = errno;
        if (error == 0 && rename(temporary.c_str(), file.c_str()) != 0) error = errno;
        if (error != 0) {
            unlink(temporary.c_str());
            return Win32ErrorFromErrno(error);
        }
        // Make the rename itself durable; a failure here loses nothing that
        // the file system has not already promised.
        FileDescriptor parent(open(file.parent_path().empty() ? "." : file.parent_path().c_str(),
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (parent.get() >= 0) fsync(parent.get());
        return win32::kSuccess;
    }

private:
    std::atomic<uint64_t> nextTemporary_{0};
};

}  // namespace

template <>
DataDirectoryAccess& MachineService<DataDirectoryAccess>() {
    static MachineDataDirectoryAccess access;
    return access;
}

}  // namespace ksv::platform
