// DPAPI in machine scope: what is protected comes back whole, and a blob that
// was changed does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/data_protection.h"
#include "platform/status_codes.h"

namespace ksv::platform {
namespace {

TEST(WindowsDataProtection, RoundTripsWithoutShowingThePlaintext) {
    DataProtection& protection = GetDataProtection();
    const std::string secret = "-----PKCS#8 device key bytes-----";
    const std::vector<uint8_t> plaintext(secret.begin(), secret.end());
    SecretBytes blob;
    ASSERT_EQ(protection.Protect(plaintext, blob), win32::kSuccess);
    ASSERT_GT(blob.size(), plaintext.size());
    EXPECT_EQ(std::search(blob.begin(), blob.end(), plaintext.begin(), plaintext.end()), blob.end());

    SecretBytes back;
    ASSERT_EQ(protection.Unprotect(blob, back), win32::kSuccess);
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end()), plaintext);

    // Two protections of the same bytes differ, and both open.
    SecretBytes again;
    ASSERT_EQ(protection.Protect(plaintext, again), win32::kSuccess);
    EXPECT_NE(again, blob);
    ASSERT_EQ(protection.Unprotect(again, back), win32::kSuccess);
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end()), plaintext);
}

TEST(WindowsDataProtection, ChangedOrCutBlobsAreRefusedWithTheSystemsNumber) {
    DataProtection& protection = GetDataProtection();
    const std::vector<uint8_t> plaintext(100, 0x5A);
    SecretBytes blob;
    ASSERT_EQ(protection.Protect(plaintext, blob), win32::kSuccess);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> flipped(blob.begin(), blob.end());
    flipped[flipped.size() - 10] ^= 0x01;
    std::vector<uint8_t> cut(blob.begin(), blob.end() - 1);
    const Case cases[] = {{"one byte changed", flipped}, {"one byte short", cut}, {"garbage", {1, 2, 3, 4}}};
    for (const Case& c : cases) {
        SecretBytes back = {9, 9, 9};
        EXPECT_EQ(protection.Unprotect(c.bytes, back), win32::kInvalidData) << c.what;
        EXPECT_TRUE(back.empty()) << c.what;
    }
}

}  // namespace
}  // namespace ksv::platform
