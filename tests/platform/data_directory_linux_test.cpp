#include "platform/data_directory.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/status_codes.h"
#include "tests/support/temp_directory.h"

namespace ksv::platform {
namespace {

constexpr uid_t kNobody = 65534;

mode_t ModeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A POSIX access ACL in its extended-attribute form: owner rwx, user
// "nobody" r-x, group r-x, mask r-x, other ---.
std::vector<uint8_t> AclGrantingNobody() {
    std::vector<uint8_t> bytes;
    auto put16 = [&](uint16_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto put32 = [&](uint32_t v) {
        put16(static_cast<uint16_t>(v));
        put16(static_cast<uint16_t>(v >> 16));
    };
    auto entry = [&](uint16_t tag, uint16_t permissions, uint32_t id) {
        put16(tag);
        put16(permissions);
        put32(id);
    };
    put32(2);
    entry(0x01, 7, 0xFFFFFFFF);
    entry(0x02, 5, kNobody);
    entry(0x04, 5, 0xFFFFFFFF);
    entry(0x10, 5, 0xFFFFFFFF);
    entry(0x20, 0, 0xFFFFFFFF);
    return bytes;
}

TEST(DataDirectoryAccess, RestrictLeavesOnlyTheOwnerWithAccess) {
    test::TempDirectory folder;
    const std::filesystem::path directory = folder.path() / "data";
    std::filesystem::create_directory(directory);
    std::filesystem::permissions(directory, std::filesystem::perms(0777));
    const std::vector<uint8_t> acl = AclGrantingNobody();
    const bool aclSet = setxattr(directory.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0 &&
                        setxattr(directory.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) == 0;

    ASSERT_EQ(GetDataDirectoryAccess().RestrictToOwner(directory), win32::kSuccess);
    EXPECT_EQ(ModeOf(directory), 0700u);
    if (aclSet) {
        EXPECT_LT(getxattr(directory.c_str(), "system.posix_acl_access", nullptr, 0), 0);
        EXPECT_LT(getxattr(directory.c_str(), "system.posix_acl_default", nullptr, 0), 0);
    } else {
        GTEST_LOG_(INFO) << "this file system keeps no POSIX ACLs; only the mode was checked";
    }
}

TEST(DataDirectoryAccess, RestrictRefusesWhatIsNotItsOwnDirectory) {
    test::TempDirectory folder;
    EXPECT_EQ(GetDataDirectoryAccess().RestrictToOwner(folder.path() / "missing"), win32::kFileNotFound);
    std::ofstream(folder.path() / "file") << "x";
    EXPECT_EQ(GetDataDirectoryAccess().RestrictToOwner(folder.path() / "file"), win32::kPathNotFound);

    if (geteuid() != 0) GTEST_SKIP() << "handing a directory to another account needs root";
    const std::filesystem::path foreign = folder.path() / "foreign";
    std::filesystem::create_directory(foreign);
    std::filesystem::permissions(foreign, std::filesystem::perms(0755));
    ASSERT_EQ(chown(foreign.c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(GetDataDirectoryAccess().RestrictToOwner(foreign), win32::kInvalidOwner);
    EXPECT_EQ(ModeOf(foreign), 0755u);
}

TEST(DataDirectoryAccess, OwnerOnlyFileReplacesWholeAndLeavesNoTemporary) {
    test::TempDirectory folder;
    const std::filesystem::path file = folder.path() / "device.key";
    std::ofstream(file) << "an older, longer content that anyone could read";
    std::filesystem::permissions(file, std::filesystem::perms(0644));
    const std::vector<uint8_t> bytes = {1, 2, 3, 0, 255};

    ASSERT_EQ(GetDataDirectoryAccess().WriteOwnerOnlyFile(file, bytes), win32::kSuccess);
    std::ifstream stream(file, std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(stream), {}), bytes);
    EXPECT_EQ(ModeOf(file), 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);

    EXPECT_EQ(GetDataDirectoryAccess().WriteOwnerOnlyFile(folder.path() / "missing" / "device.key", bytes),
              win32::kFileNotFound);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

// A missing file is told apart from one that is there but cannot be read,
// and nothing that is not a regular file is opened for reading (a FIFO
// without a writer would hold the call for good).
TEST(DataDirectoryAccess, ReadWholeFileTellsMissingFromUnreadable) {
    test::TempDirectory folder;
    const std::filesystem::path file = folder.path() / "device.key";
    { std::ofstream(file, std::ios::binary) << std::string("\x01\x00\xff", 3); }
    std::filesystem::create_symlink(file, folder.path() / "link");
    ASSERT_EQ(mkfifo((folder.path() / "fifo").c_str(), 0600), 0);

    struct Case {
        std::filesystem::path path;
        size_t largest;
        uint32_t status;
    };
    const std::vector<Case> cases = {
        {file, 3, win32::kSuccess},
        {folder.path() / "link", 3, win32::kSuccess},
        {file, 2, win32::kFileTooLarge},
        {folder.path() / "missing", 3, win32::kFileNotFound},
        {file / "below a file", 3, win32::kPathNotFound},
        {folder.path() / "fifo", 3, win32::kBadFileType},
        {folder.path(), 3, win32::kBadFileType},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = {9};
        EXPECT_EQ(GetDataDirectoryAccess().ReadWholeFile(c.path, c.largest, bytes), c.status) << c.path;
        const std::vector<uint8_t> expected =
            c.status == win32::kSuccess ? std::vector<uint8_t>{1, 0, 255} : std::vector<uint8_t>{};
        EXPECT_EQ(bytes, expected) << c.path;
    }
}

// One run at a time holds a directory; the next waits for it, then finds
// what a killed writer left behind removed and everything else in place.
TEST(DataDirectoryAccess, LockWaitsForTheHolderAndClearsLeftOverTemporaries) {
    test::TempDirectory folder;
    const std::vector<std::string> kept = {"device.key", "notes.tmp-x", ".tmp-12", "device.key.tmp-"};
    const std::vector<std::string> leftOvers = {"device.key.tmp-31337-0", "machine.key.tmp-4242"};
    for (const std::string& name : kept) std::ofstream(folder.path() / name) << "k";
    std::unique_ptr<DirectoryLock> first;
    ASSERT_EQ(GetDataDirectoryAccess().Lock(folder.path(), first), win32::kSuccess);
    for (const std::string& name : leftOvers) std::ofstream(folder.path() / name) << "left over";

    std::atomic<bool> secondHeld{false};
    std::unique_ptr<DirectoryLock> second;
    std::thread other([&] {
        EXPECT_EQ(GetDataDirectoryAccess().Lock(folder.path(), second), win32::kSuccess);
        secondHeld.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(secondHeld.load());
    for (const std::string& name : leftOvers) EXPECT_TRUE(std::filesystem::exists(folder.path() / name)) << name;
    first.reset();
    other.join();
    EXPECT_TRUE(secondHeld.load());
    for (const std::string& name : leftOvers) EXPECT_FALSE(std::filesystem::exists(folder.path() / name)) << name;
    for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(folder.path() / name)) << name;
}

}  // namespace
}  // namespace ksv::platform
