#include "platform/data_protection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <utility>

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

// What stands in the secret's place is looked at before it is opened: a
// FIFO must not hang start-up, and a link is not followed even to a good
// secret. Both are refused, and neither is replaced.
TEST_F(DataProtectionTest, ASecretThatIsNoPlainFileIsRefusedWithoutOpeningIt) {
    test::TempDirectory elsewhere;
    auto goodMachine = MakeMachineDataProtection(SecretFile(elsewhere));
    SecretBytes blob;
    ASSERT_EQ(goodMachine->Protect(plaintext, blob), win32::kSuccess);
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
    };
    const Case cases[] = {
        {"FIFO", [](const std::filesystem::path& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }},
        {"link to a good secret",
         [&](const std::filesystem::path& file) { std::filesystem::create_symlink(SecretFile(elsewhere), file); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDirectory machine;
        std::filesystem::create_directory(machine.path() / "machine");
        c.make(SecretFile(machine));
        auto trapped = MakeMachineDataProtection(SecretFile(machine));
        auto attempt = std::async(std::launch::async, [&] {
            SecretBytes opened, made;
            return std::make_pair(trapped->Unprotect(blob, opened), trapped->Protect(plaintext, made));
        });
        const bool finished = attempt.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        EXPECT_TRUE(finished);
        // A reader blocked on the FIFO is let go, so that a failure ends.
        while (attempt.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            const int writer = open(SecretFile(machine).c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) close(writer);
        }
        const auto [unprotected, protectedStatus] = attempt.get();
        EXPECT_EQ(unprotected, win32::kAccessDenied);
        EXPECT_EQ(protectedStatus, win32::kAccessDenied);
        struct stat info {};
        ASSERT_EQ(lstat(SecretFile(machine).c_str(), &info), 0);
        EXPECT_FALSE(S_ISREG(info.st_mode));
    }
}

// The secret's folder is kept like the data directory, and what a run killed
// while making the secret left beside it is removed.
TEST_F(DataProtectionTest, SecretFolderIsOwnerOnlyAndCleared) {
    SecretBytes blob, opened;
    ASSERT_EQ(protection->Protect(plaintext, blob), win32::kSuccess);
    const std::filesystem::path machineFolder = SecretFile(folder).parent_path();
    std::filesystem::permissions(machineFolder, std::filesystem::perms(0777));
    for (const char* leftOver : {"machine.key.tmp-4242", "machine.key.tmp-4242-7"}) {
        std::ofstream(machineFolder / leftOver) << std::string(32, 's');
    }
    ASSERT_EQ(protection->Unprotect(blob, opened), win32::kSuccess);
    EXPECT_EQ(ModeOf(machineFolder), 0700u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(machineFolder), {}), 1);
}

}  // namespace
}  // namespace ksv::platform
