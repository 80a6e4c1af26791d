// The data directory on Windows: a protected access list that gives full
// control to SYSTEM, the Administrators group and the running account (unless
// that is SYSTEM), inherited by every file and folder inside, and a refusal
// to take over a directory whose owner is another account. Files are written
// under a temporary name with that same list of their own, so that a key file
// is kept to those three even where the directory's list could not be set,
// and then moved over the old file. Runs exclude each other with a byte-range
// lock on a lock file in the directory, which stays there: removing it on
// release would let a waiter lock a file that is already gone.
#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/data_directory.h"
#include "platform/machine_services.h"
#include "platform/status_codes.h"
#include "platform/temporary_file_name.h"
#include "platform/text.h"

namespace ksv::platform {
namespace {

uint32_t LastErrorOr(uint32_t fallback) {
    const DWORD error = GetLastError();
    return error != 0 ? error : fallback;
}

// A SID made by AllocateAndInitializeSid, freed with its owner.
class WellKnownSid {
public:
    WellKnownSid(BYTE count, DWORD first, DWORD second) {
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        if (!AllocateAndInitializeSid(&nt, count, first, second, 0, 0, 0, 0, 0, 0, &sid_)) {
            sid_ = nullptr;
            error_ = LastErrorOr(win32::kGenFailure);
        }
    }
    ~WellKnownSid() {
        if (sid_) FreeSid(sid_);
    }
    WellKnownSid(const WellKnownSid&) = delete;
    WellKnownSid& operator=(const WellKnownSid&) = delete;

    PSID get() const { return sid_; }
    uint32_t error() const { return error_; }

private:
    PSID sid_ = nullptr;
    uint32_t error_ = win32::kSuccess;
};

// One part of the process token (its user, or the owner of what it makes);
// empty when the token cannot be read.
std::vector<uint8_t> TokenPart(TOKEN_INFORMATION_CLASS part) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    GetTokenInformation(token, part, nullptr, 0, &size);
    std::vector<uint8_t> buffer(size, 0);
    if (size == 0 || !GetTokenInformation(token, part, buffer.data(), size, &size)) buffer.clear();
    CloseHandle(token);
    return buffer;
}

PSID TokenSid(const std::vector<uint8_t>& part, TOKEN_INFORMATION_CLASS kind) {
    if (part.empty()) return nullptr;
    if (kind == TokenUser) return reinterpret_cast<const TOKEN_USER*>(part.data())->User.Sid;
    return reinterpret_cast<const TOKEN_OWNER*>(part.data())->Owner;
}

bool SameSid(PSID a, PSID b) { return a && b && EqualSid(a, b); }

// The principals of the access list and of the ownership rule.
struct Principals {
    WellKnownSid system{1, SECURITY_LOCAL_SYSTEM_RID, 0};
    WellKnownSid administrators{2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS};
    std::vector<uint8_t> userPart = TokenPart(TokenUser);
    std::vector<uint8_t> ownerPart = TokenPart(TokenOwner);

    uint32_t error() const { return system.error() != 0 ? system.error() : administrators.error(); }
    // The running account, unless it is SYSTEM (which has its own entry).
    PSID User() const {
        PSID user = TokenSid(userPart, TokenUser);
        return user && !SameSid(user, system.get()) ? user : nullptr;
    }
    // What this process may own: itself, the owner it gives to what it makes
    // (Administrators for an elevated administrator), and the two principals
    // that have full control anyway.
    bool MayOwn(PSID owner) const {
        return SameSid(owner, TokenSid(userPart, TokenUser)) || SameSid(owner, TokenSid(ownerPart, TokenOwner)) ||
               SameSid(owner, system.get()) || SameSid(owner, administrators.get());
    }
};

EXPLICIT_ACCESS_W FullControl(PSID sid, TRUSTEE_TYPE type) {
    EXPLICIT_ACCESS_W entry{};
    entry.grfAccessPermissions = GENERIC_ALL;
    entry.grfAccessMode = SET_ACCESS;
    entry.grfInheritance = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    entry.Trustee.pMultipleTrustee = nullptr;
    entry.Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = type;
    entry.Trustee.ptstrName = static_cast<LPWSTR>(sid);
    return entry;
}

// A new list of exactly the entries for SYSTEM, Administrators and the user;
// freed with LocalFree.
uint32_t BuildAccessList(const Principals& principals, PACL& acl) {
    acl = nullptr;
    if (principals.error() != 0) return principals.error();
    std::vector<EXPLICIT_ACCESS_W> entries = {FullControl(principals.system.get(), TRUSTEE_IS_WELL_KNOWN_GROUP),
                                              FullControl(principals.administrators.get(), TRUSTEE_IS_WELL_KNOWN_GROUP)};
    if (PSID user = principals.User()) entries.push_back(FullControl(user, TRUSTEE_IS_USER));
    return SetEntriesInAclW(static_cast<ULONG>(entries.size()), entries.data(), nullptr, &acl);
}

// How long a run waits for another to finish with a directory: far longer
// than making a key takes.
constexpr std::chrono::seconds kLockWait{10};
constexpr std::chrono::milliseconds kLockRetry{20};

constexpr const wchar_t* kLockFileName = L"agent.lock";

// Removes the plain files of the directory that carry a temporary name.
void RemoveTemporaries(const std::filesystem::path& directory) {
    WIN32_FIND_DATAW entry{};
    const std::wstring pattern = (directory / L"*").wstring();
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        if (!IsTemporaryFileName(Utf16ToUtf8(entry.cFileName))) continue;
        DeleteFileW((directory / entry.cFileName).wstring().c_str());
    } while (FindNextFileW(search, &entry));
    FindClose(search);
}

// The lock lives as long as the handle.
class LockFileDirectoryLock final : public DirectoryLock {
public:
    explicit LockFileDirectoryLock(HANDLE file) : file_(file) {}
    ~LockFileDirectoryLock() override { CloseHandle(file_); }
    LockFileDirectoryLock(const LockFileDirectoryLock&) = delete;
    LockFileDirectoryLock& operator=(const LockFileDirectoryLock&) = delete;

private:
    HANDLE file_;
};

class MachineDataDirectoryAccess final : public DataDirectoryAccess {
public:
    uint32_t Lock(const std::filesystem::path& directory, std::unique_ptr<DirectoryLock>& lock) override {
        lock.reset();
        // Not shared for deletion, so nobody removes it while a run holds it.
        const std::wstring path = (directory / kLockFileName).wstring();
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return LastErrorOr(win32::kGenFailure);
        const auto giveUp = std::chrono::steady_clock::now() + kLockWait;
        for (;;) {
            OVERLAPPED range{};
            if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) break;
            const uint32_t error = LastErrorOr(win32::kGenFailure);
            if (error != win32::kLockViolation || std::chrono::steady_clock::now() >= giveUp) {
                CloseHandle(file);
                return error;
            }
            std::this_thread::sleep_for(kLockRetry);
        }
        RemoveTemporaries(directory);
        lock = std::make_unique<LockFileDirectoryLock>(file);
        return win32::kSuccess;
    }

    uint32_t RestrictToOwner(const std::filesystem::path& directory) override {
        std::wstring path = directory.wstring();
        Principals principals;
        if (principals.error() != 0) return principals.error();
        // Whoever owns a directory can change its rules back; one that
        // belongs to another account is not ours to claim.
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        DWORD status = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                             nullptr, nullptr, nullptr, &descriptor);
        if (status != ERROR_SUCCESS) return status;
        const bool ours = principals.MayOwn(owner);
        LocalFree(descriptor);
        if (!ours) return win32::kInvalidOwner;

        PACL acl = nullptr;
        status = BuildAccessList(principals, acl);
        if (status != ERROR_SUCCESS) return status;
        // Protected: entries inherited from the parent no longer apply.
        status = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                       DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                       nullptr, acl, nullptr);
        LocalFree(acl);
        return status;
    }

    uint32_t ReadWholeFile(const std::filesystem::path& file, size_t largest, std::vector<uint8_t>& bytes) override {
        bytes.clear();
        const std::wstring path = file.wstring();
        // A directory would only be refused by the open as access denied.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return win32::kBadFileType;
        }
        HANDLE handle =
            CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return LastErrorOr(win32::kGenFailure);
        uint32_t status = win32::kSuccess;
        LARGE_INTEGER size{};
        if (GetFileType(handle) != FILE_TYPE_DISK) {
            status = win32::kBadFileType;
        } else if (!GetFileSizeEx(handle, &size)) {
            status = LastErrorOr(win32::kGenFailure);
        } else if (static_cast<uint64_t>(size.QuadPart) > largest) {
            status = win32::kFileTooLarge;
        }
        uint8_t chunk[4096];
        while (status == win32::kSuccess) {
            DWORD got = 0;
            if (!::ReadFile(handle, chunk, sizeof chunk, &got, nullptr)) {
                status = LastErrorOr(win32::kReadFault);
            } else if (got == 0) {
                break;
            } else {
                bytes.insert(bytes.end(), chunk, chunk + got);
                if (bytes.size() > largest) status = win32::kFileTooLarge;
            }
        }
        CloseHandle(handle);
        if (status != win32::kSuccess) bytes.clear();
        return status;
    }

    uint32_t WriteOwnerOnlyFile(const std::filesystem::path& file, std::span<const uint8_t> bytes) override {
        Principals principals;
        PACL acl = nullptr;
        uint32_t status = BuildAccessList(principals, acl);
        if (status != ERROR_SUCCESS) return status;
        SECURITY_DESCRIPTOR descriptor{};
        SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
        if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
            !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
            status = LastErrorOr(win32::kGenFailure);
            LocalFree(acl);
            return status;
        }
        const std::wstring target = file.wstring();
        const std::string suffix = TemporaryFileSuffix(GetCurrentProcessId(), nextTemporary_.fetch_add(1));
        const std::wstring temporary = target + std::wstring(suffix.begin(), suffix.end());
        HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        status = handle == INVALID_HANDLE_VALUE ? LastErrorOr(win32::kGenFailure) : win32::kSuccess;
        LocalFree(acl);
        if (status != win32::kSuccess) return status;
        for (size_t done = 0; done < bytes.size() && status == win32::kSuccess;) {
            const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
            DWORD written = 0;
            if (!WriteFile(handle, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
                status = LastErrorOr(win32::kGenFailure);
            }
            done += written;
        }
        if (status == win32::kSuccess && !FlushFileBuffers(handle)) status = LastErrorOr(win32::kGenFailure);
        CloseHandle(handle);
        if (status == win32::kSuccess &&
            !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            status = LastErrorOr(win32::kGenFailure);
        }
        if (status != win32::kSuccess) DeleteFileW(temporary.c_str());
        return status;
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
