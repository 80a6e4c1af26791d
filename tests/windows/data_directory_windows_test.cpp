// The data directory's rules and its files. Wine keeps no real access lists
// (it makes one up from the Unix mode) and no owners, so under Wine what is
// checked is that the calls succeed on the right objects and report the
// system's numbers; the entries and the owner rule are checked on Windows.
#include <windows.h>

#include <aclapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/data_directory.h"
#include "platform/status_codes.h"
#include "tests/support/wine.h"

namespace ksv::platform {
namespace {

class DataDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t base[MAX_PATH] = {};
        ASSERT_GT(GetTempPathW(MAX_PATH, base), 0u);
        directory = std::filesystem::path(base) / ("ksv-data-" + std::to_string(GetCurrentProcessId()) + "-" +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(directory);
        ASSERT_TRUE(std::filesystem::create_directories(directory));
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }

    static std::vector<uint8_t> Read(const std::filesystem::path& file) {
        std::ifstream stream(file, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(stream), {});
    }

    std::filesystem::path directory;
};

TEST_F(DataDirectory, WritesReplaceTheFileWholeAndLeaveNothingElseBehind) {
    DataDirectoryAccess& access = GetDataDirectoryAccess();
    const std::filesystem::path file = directory / "device.key";
    const std::vector<uint8_t> first(3000, 0x11);
    const std::vector<uint8_t> second = {1, 2, 3};
    ASSERT_EQ(access.WriteOwnerOnlyFile(file, first), win32::kSuccess);
    EXPECT_EQ(Read(file), first);
    ASSERT_EQ(access.WriteOwnerOnlyFile(file, second), win32::kSuccess);
    EXPECT_EQ(Read(file), second);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory), {}), 1);
}

// A missing file is told apart from one that is there but cannot be read;
// what is no file on a disk is not read at all.
TEST_F(DataDirectory, ReadWholeFileTellsMissingFromUnreadable) {
    DataDirectoryAccess& access = GetDataDirectoryAccess();
    const std::filesystem::path file = directory / "device.key";
    const std::vector<uint8_t> content = {1, 0, 255};
    ASSERT_EQ(access.WriteOwnerOnlyFile(file, content), win32::kSuccess);
    struct Case {
        std::filesystem::path path;
        size_t largest;
        uint32_t status;
    };
    const std::vector<Case> cases = {
        {file, 3, win32::kSuccess},
        {file, 2, win32::kFileTooLarge},
        {directory / "missing", 3, win32::kFileNotFound},
        {directory / "missing" / "device.key", 3, win32::kPathNotFound},
        {directory, 3, win32::kBadFileType},
        {L"\\\\.\\NUL", 3, win32::kBadFileType},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = {9};
        EXPECT_EQ(access.ReadWholeFile(c.path, c.largest, bytes), c.status) << c.path;
        EXPECT_EQ(bytes, c.status == win32::kSuccess ? content : std::vector<uint8_t>{}) << c.path;
    }
}

TEST_F(DataDirectory, MissingPlacesFailWithTheSystemsNumbers) {
    DataDirectoryAccess& access = GetDataDirectoryAccess();
    const std::filesystem::path missing = directory / "missing" / "deeper";
    const uint32_t restrict = access.RestrictToOwner(missing);
    EXPECT_TRUE(restrict == win32::kFileNotFound || restrict == win32::kPathNotFound) << restrict;
    EXPECT_EQ(access.WriteOwnerOnlyFile(missing / "device.key", std::vector<uint8_t>{1}), win32::kPathNotFound);
}

// One run at a time holds a directory; the next waits for it, then finds
// what a killed writer left behind removed and everything else in place.
TEST_F(DataDirectory, LockWaitsForTheHolderAndClearsLeftOverTemporaries) {
    DataDirectoryAccess& access = GetDataDirectoryAccess();
    const std::vector<std::string> kept = {"device.key", "notes.tmp-x", ".tmp-12", "device.key.tmp-"};
    const std::vector<std::string> leftOvers = {"device.key.tmp-31337-0", "machine.key.tmp-4242"};
    for (const std::string& name : kept) std::ofstream(directory / name) << "k";
    std::unique_ptr<DirectoryLock> first;
    ASSERT_EQ(access.Lock(directory, first), win32::kSuccess);
    for (const std::string& name : leftOvers) std::ofstream(directory / name) << "left over";

    std::atomic<bool> secondHeld{false};
    std::unique_ptr<DirectoryLock> second;
    std::thread other([&] {
        EXPECT_EQ(access.Lock(directory, second), win32::kSuccess);
        secondHeld.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(secondHeld.load());
    for (const std::string& name : leftOvers) EXPECT_TRUE(std::filesystem::exists(directory / name)) << name;
    first.reset();
    other.join();
    EXPECT_TRUE(secondHeld.load());
    for (const std::string& name : leftOvers) EXPECT_FALSE(std::filesystem::exists(directory / name)) << name;
    for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(directory / name)) << name;
    second.reset();
}

TEST_F(DataDirectory, LockOfAMissingDirectoryFailsWithTheSystemsNumber) {
    std::unique_ptr<DirectoryLock> lock;
    EXPECT_EQ(GetDataDirectoryAccess().Lock(directory / "missing", lock), win32::kPathNotFound);
    EXPECT_EQ(lock, nullptr);
}

// The SID of a well-known principal.
std::vector<uint8_t> WellKnown(WELL_KNOWN_SID_TYPE type) {
    std::vector<uint8_t> sid(SECURITY_MAX_SID_SIZE, 0);
    DWORD size = static_cast<DWORD>(sid.size());
    if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
    sid.resize(size);
    return sid;
}

std::vector<uint8_t> SidBytes(PSID sid) {
    const uint8_t* bytes = static_cast<const uint8_t*>(sid);
    return std::vector<uint8_t>(bytes, bytes + GetLengthSid(sid));
}

std::vector<uint8_t> ProcessUser() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    std::vector<uint8_t> buffer(512, 0);
    DWORD size = 0;
    const bool ok = GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size);
    CloseHandle(token);
    return ok ? SidBytes(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid) : std::vector<uint8_t>{};
}

TEST_F(DataDirectory, RestrictingLeavesAProtectedListOfSystemAdministratorsAndTheUser) {
    ASSERT_EQ(GetDataDirectoryAccess().RestrictToOwner(directory), win32::kSuccess);
    if (test::RunningUnderWine()) GTEST_SKIP() << "Wine makes up a file's access list from its Unix mode";
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(directory.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &acl, nullptr, &descriptor),
              DWORD{ERROR_SUCCESS});
    ASSERT_NE(acl, nullptr);
    std::vector<std::vector<uint8_t>> trustees;
    ACL_SIZE_INFORMATION size{};
    ASSERT_TRUE(GetAclInformation(acl, &size, sizeof size, AclSizeInformation));
    for (DWORD i = 0; i < size.AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(GetAce(acl, i, reinterpret_cast<void**>(&ace)));
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERITED_ACE),
                  OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
        trustees.push_back(SidBytes(&ace->SidStart));
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    LocalFree(descriptor);

    std::vector<std::vector<uint8_t>> expected = {WellKnown(WinLocalSystemSid), WellKnown(WinBuiltinAdministratorsSid)};
    if (ProcessUser() != expected[0]) expected.push_back(ProcessUser());
    EXPECT_EQ(trustees, expected);
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
}

TEST_F(DataDirectory, ADirectoryOwnedByAnotherAccountIsRefusedAndLeftAsItWas) {
    std::vector<uint8_t> everyone = WellKnown(WinWorldSid);
    ASSERT_FALSE(everyone.empty());
    if (test::RunningUnderWine()) GTEST_SKIP() << "Wine takes a new owner without keeping it";
    // Windows lets only a restore-privileged account give an object away.
    if (SetNamedSecurityInfoW(const_cast<wchar_t*>(directory.c_str()), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                              everyone.data(), nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        GTEST_SKIP() << "this account cannot give the directory to another owner";
    }
    EXPECT_EQ(GetDataDirectoryAccess().RestrictToOwner(directory), win32::kInvalidOwner);
}

}  // namespace
}  // namespace ksv::platform
