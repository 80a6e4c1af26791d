#include "platform/data_protection.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/status_codes.h"
#include "tests/support/temp_directory.h"

namespace ksv::platform {
namespace {

class DataProtectionTest : public ::testing::Test {
protected:
    std::filesystem::path SecretFile(const test::TempDirectory& folder) const {
        return folder.path() / "machine" / "machine.key";
    }

    test::TempDirectory folder;
    std::unique_ptr<DataProtection> protection = MakeMachineDataProtection(SecretFile(folder));
    const std::vector<uint8_t> plaintext = std::vector<uint8_t>(138, 0x3C);
};

mode_t ModeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST_F(DataProtectionTest, RoundTripMakesAnOwnerOnlySecretOnFirstUse) {
    EXPECT_FALSE(std::filesystem::exists(SecretFile(folder)));
    SecretBytes blob, again, opened;
    ASSERT_EQ(protection->Protect(plaintext, blob), win32::kSuccess);
    EXPECT_EQ(ModeOf(SecretFile(folder)), 0600u);
    EXPECT_EQ(ModeOf(SecretFile(folder).parent_path()), 0700u);
    EXPECT_EQ(std::filesystem::file_size(SecretFile(folder)), 32u);
    // Nothing left over from making it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(SecretFile(folder).parent_path()), {}), 1);

    ASSERT_EQ(protection->Unprotect(blob, opened), win32::kSuccess);
    EXPECT_EQ(std::vector<uint8_t>(opened.begin(), opened.end()), plaintext);
    // A fresh nonce every time; the secret is made only once.
    ASSERT_EQ(protection->Protect(plaintext, again), win32::kSuccess);
    EXPECT_NE(blob, again);
    ASSERT_EQ(protection->Unprotect(again, opened), win32::kSuccess);

    SecretBytes empty;
    ASSERT_EQ(protection->Protect({}, blob), win32::kSuccess);
    ASSERT_EQ(protection->Unprotect(blob, empty), win32::kSuccess);
    EXPECT_TRUE(empty.empty());
}

TEST_F(DataProtectionTest, DamagedBlobsFailAsInvalidData) {
    SecretBytes blob;
    ASSERT_EQ(protection->Protect(plaintext, blob), win32::kSuccess);
    // Header: magic 0..3, version 4, secret id 5..20, nonce 21..32; then the
    // ciphertext and the 16-byte tag.
    struct Case {
        const char* what;
        size_t offset;
        uint32_t status;
    };
    const Case cases[] = {
        {"magic", 0, win32::kInvalidData},
        {"version", 4, win32::kInvalidData},
        {"secret id", 10, sec::kBadKeyState},
        {"nonce", 25, win32::kInvalidData},
        {"ciphertext", 40, win32::kInvalidData},
        {"tag", blob.size() - 1, win32::kInvalidData},
    };
    for (const Case& c : cases) {
        SecretBytes changed = blob;
        changed[c.offset] ^= 0x01;
        SecretBytes opened(5, 1);
        EXPECT_EQ(protection->Unprotect(changed, opened), c.status) << c.what;
        EXPECT_TRUE(opened.empty()) << c.what;
    }
    SecretBytes opened;
    EXPECT_EQ(protection->Unprotect(std::span(blob).first(blob.size() - 1), opened), win32::kInvalidData);
    EXPECT_EQ(protection->Unprotect(std::span(blob).first(30), opened), win32::kInvalidData);
    EXPECT_EQ(protection->Unprotect({}, opened), win32::kInvalidData);
}

TEST_F(DataProtectionTest, ABlobOfAnotherMachineFails) {
    test::TempDirectory otherFolder;
    auto otherMachine = MakeMachineDataProtection(SecretFile(otherFolder));
    SecretBytes blob, opened;
    ASSERT_EQ(otherMachine->Protect(plaintext, blob), win32::kSuccess);
    // Without a secret of its own the machine makes none to open it.
    EXPECT_EQ(protection->Unprotect(blob, opened), sec::kBadKeyState);
    EXPECT_FALSE(std::filesystem::exists(SecretFile(folder)));
    SecretBytes mine;
    ASSERT_EQ(protection->Protect(plaintext, mine), win32::kSuccess);
    EXPECT_EQ(protection->Unprotect(blob, opened), sec::kBadKeyState);
}

TEST_F(DataProtectionTest, ASecretThatOthersCouldReadIsNotTrusted) {
    SecretBytes blob, opened;
    ASSERT_EQ(protection->Protect(plaintext, blob), win32::kSuccess);
    std::filesystem::permissions(SecretFile(folder), std::filesystem::perms(0644));
    EXPECT_EQ(protection->Unprotect(blob, opened), win32::kAccessDenied);
    EXPECT_EQ(protection->Protect(plaintext, blob), win32::kAccessDenied);
}

}  // namespace
}  // namespace ksv::platform
