// Data protection on Linux, in place of the system's machine-scope protection:
// AES-256-GCM under a random 32-byte machine secret.
//
// The secret lives in an owner-only file OUTSIDE the agent's data directory,
// so that a copied data directory cannot be read on another machine:
//   root:        /var/lib/kestrava-machine/machine.key
//   other users: ~/.local/share/kestrava-machine/machine.key
// (the default data folder with "-machine" appended; an account without a
// home folder has none). Its folder is kept like the data directory: owner
// only, refused when another account owns it, and locked while a run reads
// or makes the secret, so that of two runs that find it missing one makes it
// and the other uses it. The file is looked at before it is opened (a
// regular file of this account, closed to everyone else), opened without
// following links or blocking, and checked again once open.
//
// A blob is: "KSDP", a version byte, the 16-byte identifier of the secret, a
// 12-byte nonce (together the header, bound as associated data), the
// ciphertext and the 16-byte tag. The identifier (a hash of the secret) tells
// a blob of another machine from a damaged one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/data_directory.h"
#include "platform/data_folder.h"
#include "platform/data_protection.h"
#include "platform/linux/errno_status.h"
#include "platform/machine_services.h"
#include "platform/status_codes.h"

namespace ksv::platform {
namespace {

using linux_backend::Win32ErrorFromErrno;

constexpr uint8_t kMagic[4] = {'K', 'S', 'D', 'P'};
constexpr uint8_t kVersion = 1;
constexpr size_t kSecretBytes = 32;
constexpr size_t kKeyIdBytes = 16;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
constexpr size_t kHeaderBytes = sizeof kMagic + 1 + kKeyIdBytes + kNonceBytes;
constexpr size_t kLargestPlaintext = 1u << 24;

struct Secret {
    SecretBytes key;
    uint8_t id[kKeyIdBytes] = {};
};

void DeriveKeyId(Secret& secret) {
    static constexpr char kLabel[] = "kestrava machine secret id";
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    uint8_t digest[32] = {};
    unsigned int length = 0;
    if (context && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1 &&
        EVP_DigestUpdate(context, kLabel, sizeof kLabel - 1) == 1 &&
        EVP_DigestUpdate(context, secret.key.data(), secret.key.size()) == 1) {
        EVP_DigestFinal_ex(context, digest, &length);
    }
    EVP_MD_CTX_free(context);
    std::memcpy(secret.id, digest, kKeyIdBytes);
}

bool ReadAll(int fd, uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = read(fd, data + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// Only a regular file of this account that no one else may touch holds a
// trusted secret; anything else (a link, a FIFO, a device, a shared file) is
// refused without being read.
uint32_t CheckSecretFile(const struct stat& info) {
    if (!S_ISREG(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & (S_IRWXG | S_IRWXO))) {
        return win32::kAccessDenied;
    }
    if (info.st_size != static_cast<off_t>(kSecretBytes)) return win32::kInvalidData;
    return win32::kSuccess;
}

uint32_t LoadSecret(const std::filesystem::path& file, Secret& secret) {
    struct stat named {};
    if (lstat(file.c_str(), &named) != 0) return Win32ErrorFromErrno(errno);
    uint32_t status = CheckSecretFile(named);
    if (status != win32::kSuccess) return status;
    // Should the entry be swapped after the check, the open still neither
    // follows a link nor waits on a FIFO, and the open file must be the one
    // that was checked.
    const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Win32ErrorFromErrno(errno);
    struct stat opened {};
    if (fstat(fd, &opened) != 0) {
        status = Win32ErrorFromErrno(errno);
    } else if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        status = win32::kAccessDenied;
    } else {
        status = CheckSecretFile(opened);
    }
    if (status == win32::kSuccess) {
        secret.key.assign(kSecretBytes, 0);
        if (!ReadAll(fd, secret.key.data(), kSecretBytes)) status = win32::kInvalidData;
    }
    close(fd);
    if (status == win32::kSuccess) DeriveKeyId(secret);
    return status;
}

uint32_t CreateSecret(const std::filesystem::path& file) {
    SecretBytes key(kSecretBytes, 0);
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return sec::kStatusUnsuccessful;
    return GetDataDirectoryAccess().WriteOwnerOnlyFile(file, key);
}

class MachineDataProtection final : public DataProtection {
public:
    explicit MachineDataProtection(std::filesystem::path secretFile) : secretFile_(std::move(secretFile)) {}

    uint32_t Protect(std::span<const uint8_t> plaintext, SecretBytes& blob) override {
        blob.clear();
        if (plaintext.size() > kLargestPlaintext) return win32::kInvalidParameter;
        Secret secret;
        uint32_t status = LoadOrMakeSecret(secret, true);
        if (status != win32::kSuccess) return status;
        SecretBytes out(kHeaderBytes + plaintext.size() + kTagBytes, 0);
        uint8_t* header = out.data();
        std::memcpy(header, kMagic, sizeof kMagic);
        header[4] = kVersion;
        std::memcpy(header + 5, secret.id, kKeyIdBytes);
        uint8_t* nonce = header + 5 + kKeyIdBytes;
        if (RAND_bytes(nonce, kNonceBytes) != 1) return sec::kStatusUnsuccessful;
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        int length = 0;
        int finalLength = 0;
        const bool ok =
            context && EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
            EVP_EncryptInit_ex(context, nullptr, nullptr, secret.key.data(), nonce) == 1 &&
            EVP_EncryptUpdate(context, nullptr, &length, header, kHeaderBytes) == 1 &&
            EVP_EncryptUpdate(context, out.data() + kHeaderBytes, &length, plaintext.data(),
                              static_cast<int>(plaintext.size())) == 1 &&
            EVP_EncryptFinal_ex(context, out.data() + kHeaderBytes + length, &finalLength) == 1 &&
            EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, kTagBytes,
                                out.data() + kHeaderBytes + plaintext.size()) == 1;
        EVP_CIPHER_CTX_free(context);
        if (!ok) return sec::kFail;
        blob.swap(out);
        return win32::kSuccess;
    }

    uint32_t Unprotect(std::span<const uint8_t> blob, SecretBytes& plaintext) override {
        SecretBytes().swap(plaintext);
        if (blob.size() < kHeaderBytes + kTagBytes || blob.size() > kHeaderBytes + kLargestPlaintext + kTagBytes ||
            std::memcmp(blob.data(), kMagic, sizeof kMagic) != 0 || blob[4] != kVersion) {
            return win32::kInvalidData;
        }
        Secret secret;
        // Without a secret of this machine no blob can be ours; nothing is
        // made here, since a new secret could not open it either. A secret
        // that is there but not trusted is reported as such.
        const uint32_t status = LoadOrMakeSecret(secret, false);
        if (status == win32::kFileNotFound) return sec::kBadKeyState;
        if (status != win32::kSuccess) return status;
        if (std::memcmp(blob.data() + 5, secret.id, kKeyIdBytes) != 0) return sec::kBadKeyState;
        const uint8_t* nonce = blob.data() + 5 + kKeyIdBytes;
        const size_t cipherBytes = blob.size() - kHeaderBytes - kTagBytes;
        SecretBytes out(cipherBytes, 0);
        uint8_t tag[kTagBytes];
        std::memcpy(tag, blob.data() + kHeaderBytes + cipherBytes, kTagBytes);
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        int length = 0;
        int finalLength = 0;
        uint8_t scratch[16];
        const bool ok =
            context && EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
            EVP_DecryptInit_ex(context, nullptr, nullptr, secret.key.data(), nonce) == 1 &&
            EVP_DecryptUpdate(context, nullptr, &length, blob.data(), kHeaderBytes) == 1 &&
            EVP_DecryptUpdate(context, out.data(), &length, blob.data() + kHeaderBytes,
                              static_cast<int>(cipherBytes)) == 1 &&
            EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) == 1 &&
            EVP_DecryptFinal_ex(context, scratch, &finalLength) == 1;
        EVP_CIPHER_CTX_free(context);
        if (!ok) return win32::kInvalidData;  // `out` is zeroed as it goes
        plaintext.swap(out);
        return win32::kSuccess;
    }

private:
    uint32_t LoadOrMakeSecret(Secret& secret, bool createIfMissing) {
        std::lock_guard lock(mutex_);
        if (secretFile_.empty()) return win32::kPathNotFound;
        const std::filesystem::path folder = secretFile_.parent_path();
        if (createIfMissing) {
            std::error_code ignored;
            std::filesystem::create_directories(folder.parent_path(), ignored);
            if (mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) return Win32ErrorFromErrno(errno);
        }
        // Another account must not be able to delete or replace the secret,
        // which would cost this machine its identity for good.
        DataDirectoryAccess& access = GetDataDirectoryAccess();
        uint32_t status = access.RestrictToOwner(folder);
        if (status != win32::kSuccess) return status;
        std::unique_ptr<DirectoryLock> held;
        status = access.Lock(folder, held);
        if (status != win32::kSuccess) return status;
        status = LoadSecret(secretFile_, secret);
        if (status == win32::kFileNotFound && createIfMissing) {
            status = CreateSecret(secretFile_);
            if (status == win32::kSuccess) status = LoadSecret(secretFile_, secret);
        }
        return status;
    }

    std::filesystem::path secretFile_;
    std::mutex mutex_;
};

}  // namespace

std::unique_ptr<DataProtection> MakeMachineDataProtection(std::filesystem::path secretFile) {
    return std::make_unique<MachineDataProtection>(std::move(secretFile));
}

std::filesystem::path DefaultMachineSecretFile() {
    const std::string dataFolder = DefaultDataFolder();
    if (dataFolder.empty()) return {};
    return std::filesystem::path(dataFolder + "-machine") / "machine.key";
}

template <>
DataProtection& MachineService<DataProtection>() {
    static const std::unique_ptr<DataProtection> machine = MakeMachineDataProtection(DefaultMachineSecretFile());
    return *machine;
}

}  // namespace ksv::platform
