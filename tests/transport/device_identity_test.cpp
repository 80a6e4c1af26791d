#include "transport/device_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <regex>

#include "platform/data_protection.h"
#include "platform/secret_bytes.h"
#include "platform/sim/sim_crypto.h"
#include "platform/sim/sim_key_storage.h"
#include "platform/status_codes.h"
#include "tests/support/crypto_reference.h"
#include "tests/support/temp_directory.h"

namespace ksv::agent {
namespace {

using platform::sim::SimKeyStorage;
using Operation = SimKeyStorage::Operation;

std::vector<uint8_t> ReadBytes(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(stream), {});
}

void WriteBytes(const std::filesystem::path& file, std::span<const uint8_t> bytes) {
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

mode_t ModeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class DeviceIdentityTest : public ::testing::Test {
protected:
    std::unique_ptr<DeviceIdentity> Load(std::string& error) {
        return LoadOrCreateDeviceIdentity(folder.Wide("data"), error);
    }
    std::unique_ptr<DeviceIdentity> Load() {
        std::string error;
        auto identity = Load(error);
        EXPECT_NE(identity, nullptr) << error;
        return identity;
    }
    std::filesystem::path KeyFile() const { return folder.path() / "data" / "device.key"; }

    // The load of a file that must be reported, not replaced.
    void ExpectRefusedAndKept(const std::string& expectedError) {
        const std::vector<uint8_t> before = ReadBytes(KeyFile());
        std::string error = "stale";
        EXPECT_EQ(Load(error), nullptr);
        EXPECT_EQ(error, expectedError);
        EXPECT_EQ(ReadBytes(KeyFile()), before);
    }

    test::TempDirectory folder;
    test::ScopedTestDataProtection protection;
};

TEST_F(DeviceIdentityTest, FirstLoadCreatesTheDirectoryAndKeyAndLaterLoadsKeepThem) {
    auto first = Load();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ModeOf(folder.path() / "data"), 0700u);
    EXPECT_EQ(ModeOf(KeyFile()), 0600u);
    EXPECT_TRUE(std::regex_match(first->deviceId, std::regex("[a-z2-7]{16}")));
    const std::vector<uint8_t> stored = ReadBytes(KeyFile());
    ASSERT_FALSE(stored.empty());

    // Whatever was opened up in between is closed again by the next load.
    std::filesystem::permissions(folder.path() / "data", std::filesystem::perms(0777));
    auto second = Load();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(ModeOf(folder.path() / "data"), 0700u);
    EXPECT_EQ(second->deviceId, first->deviceId);
    EXPECT_EQ(second->PublicJwk(), first->PublicJwk());
    EXPECT_EQ(ReadBytes(KeyFile()), stored);
}

TEST_F(DeviceIdentityTest, DeviceIdAndJwkMatchAnIndependentReadingOfTheKeyFile) {
    auto identity = Load();
    ASSERT_NE(identity, nullptr);
    // Open device.key without the identity code: the platform's protection,
    // then OpenSSL.
    platform::SecretBytes pkcs8;
    ASSERT_EQ(protection.protection().Unprotect(ReadBytes(KeyFile()), pkcs8), platform::win32::kSuccess);
    const std::vector<uint8_t> point = test::PublicPointOfPkcs8(pkcs8);
    ASSERT_EQ(point.size(), 65u);
    EXPECT_EQ(identity->PublicPointBytes(), point);
    EXPECT_EQ(identity->deviceId, test::ReferenceBase32(test::ReferenceSha256(point)).substr(0, 16));
    EXPECT_EQ(DeviceIdFromBytes(point), identity->deviceId);

    std::smatch parts;
    const std::string jwk = identity->PublicJwk();
    ASSERT_TRUE(std::regex_match(
        jwk, parts, std::regex(R"re(\{"kty":"EC","crv":"P-256","x":"([A-Za-z0-9_-]{43})","y":"([A-Za-z0-9_-]{43})"\})re")))
        << jwk;
    EXPECT_EQ(test::DecodeBase64Url(parts[1]), std::vector<uint8_t>(point.begin() + 1, point.begin() + 33));
    EXPECT_EQ(test::DecodeBase64Url(parts[2]), std::vector<uint8_t>(point.begin() + 33, point.end()));
}

TEST_F(DeviceIdentityTest, SignatureVerifiesWithThePublicPoint) {
    auto identity = Load();
    ASSERT_NE(identity, nullptr);
    const std::vector<uint8_t> data(1000, 0x61);
    std::vector<uint8_t> signature = {9};
    ASSERT_TRUE(identity->SignSha256(data, signature));
    ASSERT_EQ(signature.size(), 64u);
    EXPECT_TRUE(test::VerifyWithPoint(identity->PublicPointBytes(), data, signature));
    std::vector<uint8_t> other = data;
    other[0] ^= 1;
    EXPECT_FALSE(test::VerifyWithPoint(identity->PublicPointBytes(), other, signature));

    SimKeyStorage keys;
    keys.SetFailure(Operation::SignHash, platform::sec::kBadKeyState);
    EXPECT_FALSE(identity->SignSha256(data, signature));
    EXPECT_TRUE(signature.empty());
}

TEST_F(DeviceIdentityTest, AnEmptyKeyFileIsReplacedByANewKey) {
    const std::string before = Load()->deviceId;
    WriteBytes(KeyFile(), {});
    auto identity = Load();
    ASSERT_NE(identity, nullptr);
    EXPECT_NE(identity->deviceId, before);
    EXPECT_FALSE(ReadBytes(KeyFile()).empty());
    EXPECT_EQ(Load()->deviceId, identity->deviceId);
}

TEST_F(DeviceIdentityTest, AKeyFileThatCannotBeOpenedIsReportedAndKept) {
    ASSERT_NE(Load(), nullptr);
    const std::vector<uint8_t> good = ReadBytes(KeyFile());

    std::vector<uint8_t> damaged = good;
    damaged[damaged.size() / 2] ^= 0x20;
    WriteBytes(KeyFile(), damaged);
    ExpectRefusedAndKept("CryptUnprotectData failed (0x0000000D)");

    WriteBytes(KeyFile(), std::vector<uint8_t>(40, 0x77));
    ExpectRefusedAndKept("CryptUnprotectData failed (0x0000000D)");

    // Written on another machine: its secret is not this machine's.
    test::TempDirectory otherMachineFolder;
    auto otherMachine = platform::MakeMachineDataProtection(otherMachineFolder.path() / "machine.key");
    platform::SecretBytes foreign;
    ASSERT_EQ(otherMachine->Protect(test::NewPkcs8(), foreign), platform::win32::kSuccess);
    WriteBytes(KeyFile(), foreign);
    ExpectRefusedAndKept("CryptUnprotectData failed (0x8009000B)");

    // Opens, but holds no key.
    platform::SecretBytes notAKey;
    const std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'a', ' ', 'k', 'e', 'y'};
    ASSERT_EQ(protection.protection().Protect(text, notAKey), platform::win32::kSuccess);
    WriteBytes(KeyFile(), notAKey);
    ExpectRefusedAndKept("NCryptImportKey(PKCS8) failed (0x80090005)");

    // A key that another program put there is used as it is.
    const std::vector<uint8_t> outside = test::NewPkcs8();
    platform::SecretBytes protectedOutside;
    ASSERT_EQ(protection.protection().Protect(outside, protectedOutside), platform::win32::kSuccess);
    WriteBytes(KeyFile(), protectedOutside);
    auto identity = Load();
    ASSERT_NE(identity, nullptr);
    EXPECT_EQ(identity->PublicPointBytes(), test::PublicPointOfPkcs8(outside));
}

// Something in the place of "device.key" that is no regular file may stand
// for the identity (a link to a medium that is not there now) and is never
// replaced; a FIFO is not waited on.
TEST_F(DeviceIdentityTest, WhatIsNoKeyFileIsReportedAndLeftInPlace) {
    const std::string notRegular =
        "device.key exists but cannot be read (not a regular file: a FIFO, a device, a directory or a link to "
        "nothing, 0x000000DE); it is left unchanged and no new identity is made";
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    };
    const std::vector<Case> cases = {
        {"directory", [](const std::filesystem::path& file) { std::filesystem::create_directories(file); }},
        {"fifo", [](const std::filesystem::path& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }},
        {"link to a device",
         [](const std::filesystem::path& file) { std::filesystem::create_symlink("/dev/zero", file); }},
        {"link to nothing",
         [](const std::filesystem::path& file) { std::filesystem::create_symlink("gone/device.key", file); }},
        {"link to itself", [](const std::filesystem::path& file) { std::filesystem::create_symlink(file, file); }},
    };
    std::filesystem::create_directories(KeyFile().parent_path());
    for (const Case& c : cases) {
        c.make(KeyFile());
        const std::filesystem::file_status before = std::filesystem::symlink_status(KeyFile());
        std::string error;
        EXPECT_EQ(Load(error), nullptr) << c.name;
        EXPECT_EQ(error, notRegular) << c.name;
        EXPECT_EQ(std::filesystem::symlink_status(KeyFile()).type(), before.type()) << c.name;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(KeyFile().parent_path()), {}), 1) << c.name;
        std::filesystem::remove(KeyFile());
    }

    // Far larger than any protected key: reported without being read.
    { std::ofstream(KeyFile()) << "x"; }
    std::filesystem::resize_file(KeyFile(), 64u << 20);
    std::string error;
    EXPECT_EQ(Load(error), nullptr);
    EXPECT_EQ(error, "CryptUnprotectData failed (0x0000000D)");
    EXPECT_EQ(std::filesystem::file_size(KeyFile()), 64u << 20);
}

TEST_F(DeviceIdentityTest, AnUnwritableDataDirectoryGivesNoIdentity) {
    std::ofstream(folder.path() / "plain-file") << "x";
    std::string error;
    testing::internal::CaptureStderr();
    auto identity = LoadOrCreateDeviceIdentity(folder.Wide("plain-file/data"), error);
    const std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_EQ(identity, nullptr);
    EXPECT_EQ(error, "could not write device.key");
    EXPECT_EQ(stderrText,
              "[identity] could not restrict the data directory: SetNamedSecurityInfo failed (0x00000003)\n");
}

TEST_F(DeviceIdentityTest, ADirectoryOfAnotherAccountIsNotClaimedButTheLoadGoesOn) {
    if (geteuid() != 0) GTEST_SKIP() << "handing a directory to another account needs root";
    const std::filesystem::path data = folder.path() / "data";
    std::filesystem::create_directory(data);
    std::filesystem::permissions(data, std::filesystem::perms(0755));
    ASSERT_EQ(chown(data.c_str(), 65534, 65534), 0);
    std::string error;
    testing::internal::CaptureStderr();
    auto identity = Load(error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[identity] could not restrict the data directory: refused: the directory belongs to another account, "
              "which could undo any rules set on it; its rules are left as they were\n");
    EXPECT_NE(identity, nullptr) << error;
    EXPECT_EQ(ModeOf(data), 0755u);
    EXPECT_EQ(ModeOf(KeyFile()), 0600u);
}

TEST_F(DeviceIdentityTest, KeyStorageFailuresWhileCreatingLeaveNothingBehind) {
    struct Case {
        Operation operation;
        const char* error;
    };
    const Case cases[] = {
        {Operation::OpenProvider, "NCryptOpenStorageProvider failed (0x80090026)"},
        {Operation::CreateKey, "NCryptCreatePersistedKey failed (0x80090026)"},
        {Operation::SetExportPolicy, "NCryptSetProperty(EXPORT_POLICY) failed (0x80090026)"},
        {Operation::FinalizeKey, "NCryptFinalizeKey failed (0x80090026)"},
        {Operation::ExportPkcs8, "NCryptExportKey(PKCS8 size) failed (0x80090026)"},
        {Operation::ExportPublic, "NCryptExportKey(ECCPUBLIC size) failed (0x80090026)"},
    };
    for (const Case& c : cases) {
        SimKeyStorage keys;
        keys.SetFailure(c.operation, platform::sec::kInvalidHandle);
        std::string error;
        EXPECT_EQ(Load(error), nullptr);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(keys.OpenKeyHandles(), 0u) << c.error;
        EXPECT_EQ(keys.OpenProviderHandles(), 0u) << c.error;
        // Only a key whose public half could not be read was stored first.
        EXPECT_EQ(std::filesystem::exists(KeyFile()), c.operation == Operation::ExportPublic) << c.error;
        std::filesystem::remove(KeyFile());
    }
}

TEST_F(DeviceIdentityTest, ImportFailureAndBadPublicBlobsAreReported) {
    ASSERT_NE(Load(), nullptr);
    SimKeyStorage keys;
    keys.SetFailure(Operation::ImportKey, platform::sec::kBadData);
    ExpectRefusedAndKept("NCryptImportKey(PKCS8) failed (0x80090005)");
    keys.SetFailure(Operation::ImportKey, 0);

    std::vector<uint8_t> truncated = {0x45, 0x43, 0x53, 0x31, 32, 0, 0, 0};
    truncated.resize(8 + 63, 0x11);
    keys.SetPublicBlob(std::vector<uint8_t>(7, 0));
    ExpectRefusedAndKept("the exported public key blob is too small");
    keys.SetPublicBlob(truncated);
    ExpectRefusedAndKept("the exported public key blob is truncated");
    keys.SetPublicBlob({0x45, 0x43, 0x53, 0x31, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2});
    ExpectRefusedAndKept("the exported public key blob is truncated");
    EXPECT_EQ(keys.OpenKeyHandles(), 0u);
    EXPECT_EQ(keys.OpenProviderHandles(), 0u);
}

TEST_F(DeviceIdentityTest, HashFailuresGiveNoDeviceId) {
    ASSERT_NE(Load(), nullptr);
    platform::sim::SimCrypto crypto;
    crypto.sha256Failure = platform::sec::kStatusUnsuccessful;
    EXPECT_EQ(DeviceIdFromBytes(std::vector<uint8_t>(65, 4)), "");
    ExpectRefusedAndKept("could not derive the device id");
}

TEST_F(DeviceIdentityTest, TheKeyIsReleasedWithTheIdentityAndPlaintextBuffersAreSecret) {
    SimKeyStorage keys;
    size_t secretReleases = 0;
    size_t largest = 0;
    platform::SetSecretReleaseObserverForTests([&](std::span<const uint8_t> block) {
        ++secretReleases;
        largest = std::max(largest, block.size());
    });
    auto created = Load();
    const size_t afterCreate = secretReleases;
    auto loaded = Load();
    platform::SetSecretReleaseObserverForTests(nullptr);
    // The PKCS#8 export of a P-256 key is well over 100 bytes; both the
    // export made on creation and the plaintext decrypted on loading went
    // back to the heap as secret memory.
    EXPECT_GE(afterCreate, 1u);
    EXPECT_GT(secretReleases, afterCreate);
    EXPECT_GT(largest, 100u);
    EXPECT_EQ(keys.OpenKeyHandles(), 2u);
    created.reset();
    loaded.reset();
    EXPECT_EQ(keys.OpenKeyHandles(), 0u);
    EXPECT_EQ(keys.OpenProviderHandles(), 0u);
}

}  // namespace
}  // namespace ksv::agent
