// The CNG primitives, checked against keys and signatures that BCrypt itself
// makes, so that the public blob layout and the r-then-s signature form are
// those of the system.
#include <windows.h>

#include <bcrypt.h>

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/key_storage.h"
#include "platform/status_codes.h"
#include "platform/text.h"
#include "tests/support/wine.h"

namespace ksv::platform {
namespace {

std::span<const uint8_t> Bytes(const std::string& text) {
    return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(WindowsCrypto, Sha256OfKnownTexts) {
    struct Case {
        std::string text;
        Sha256Digest expected;
    };
    const Case cases[] = {
        {"abc", {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
                 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad}},
        {"", {0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14, 0x9a, 0xfb, 0xf4, 0xc8, 0x99, 0x6f, 0xb9, 0x24,
              0x27, 0xae, 0x41, 0xe4, 0x64, 0x9b, 0x93, 0x4c, 0xa4, 0x95, 0x99, 0x1b, 0x78, 0x52, 0xb8, 0x55}},
    };
    for (const Case& c : cases) {
        Sha256Digest digest{};
        ASSERT_EQ(GetCrypto().Sha256(Bytes(c.text), digest), sec::kSuccess) << c.text;
        EXPECT_EQ(digest, c.expected) << c.text;
    }
}

// A P-256 key pair made by BCrypt, its ECC public blob and a signature over a
// digest.
class SystemSignature : public ::testing::Test {
protected:
    void SetUp() override {
        BCRYPT_ALG_HANDLE algorithm = nullptr;
        ASSERT_GE(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0), 0);
        BCRYPT_KEY_HANDLE key = nullptr;
        ASSERT_GE(BCryptGenerateKeyPair(algorithm, &key, 256, 0), 0);
        ASSERT_GE(BCryptFinalizeKeyPair(key, 0), 0);
        ULONG size = 0;
        ASSERT_GE(BCryptExportKey(key, nullptr, BCRYPT_ECCPUBLIC_BLOB, nullptr, 0, &size, 0), 0);
        blob.resize(size);
        ASSERT_GE(BCryptExportKey(key, nullptr, BCRYPT_ECCPUBLIC_BLOB, blob.data(), size, &size, 0), 0);
        ASSERT_EQ(GetCrypto().Sha256(Bytes("device binding"), digest), sec::kSuccess);
        signature.resize(64);
        ASSERT_GE(BCryptSignHash(key, nullptr, digest.data(), 32, signature.data(), 64, &size, 0), 0);
        ASSERT_EQ(size, 64u);
        BCryptDestroyKey(key);
        BCryptCloseAlgorithmProvider(algorithm, 0);
    }

    std::vector<uint8_t> blob;
    Sha256Digest digest{};
    std::vector<uint8_t> signature;
};

TEST_F(SystemSignature, TheBlobIsTheInterfacesP256Layout) {
    ASSERT_EQ(blob.size(), 72u);
    EXPECT_EQ(blob[0] | (blob[1] << 8) | (blob[2] << 16) | (uint32_t{blob[3]} << 24), kEccPublicP256Magic);
    EXPECT_EQ(blob[4], 32);
}

TEST_F(SystemSignature, AcceptsOnlyTheSignedDigestUnderItsKey) {
    Crypto& crypto = GetCrypto();
    EXPECT_EQ(crypto.VerifyP256Signature(blob, digest, signature), sec::kSuccess);

    Sha256Digest otherDigest = digest;
    otherDigest[31] ^= 1;
    std::vector<uint8_t> otherSignature = signature;
    otherSignature[10] ^= 0x40;
    const std::vector<uint8_t> zeroSignature(64, 0);
    EXPECT_EQ(crypto.VerifyP256Signature(blob, otherDigest, signature), sec::kStatusInvalidSignature);
    EXPECT_EQ(crypto.VerifyP256Signature(blob, digest, otherSignature), sec::kStatusInvalidSignature);
    EXPECT_EQ(crypto.VerifyP256Signature(blob, digest, zeroSignature), sec::kStatusInvalidSignature);
    EXPECT_EQ(crypto.VerifyP256Signature(blob, digest, std::span(signature).first(63)), sec::kStatusInvalidSignature);
}

TEST_F(SystemSignature, RefusesBlobsOfAnotherShape) {
    struct Case {
        const char* what;
        size_t offset;
        uint8_t flip;
        size_t size;
    };
    const Case cases[] = {
        {"wrong magic", 0, 0x01, 72},
        {"wrong length", 4, 0x01, 72},
        {"short blob", 0, 0, 71},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> changed = blob;
        changed[c.offset] ^= c.flip;
        changed.resize(c.size);
        EXPECT_EQ(GetCrypto().VerifyP256Signature(changed, digest, signature), sec::kStatusInvalidParameter) << c.what;
    }
}

TEST_F(SystemSignature, RefusesAPointOffTheCurve) {
    // The system's import is what refuses such a point.
    if (test::RunningUnderWine()) GTEST_SKIP() << "Wine's BCrypt imports any point, on the curve or not";
    std::vector<uint8_t> changed = blob;
    changed[71] ^= 0x01;  // the last byte of y
    EXPECT_EQ(GetCrypto().VerifyP256Signature(changed, digest, signature), sec::kStatusInvalidParameter);
}

TEST(WindowsCrypto, RandomBytesAndGuidTexts) {
    std::vector<uint8_t> a(32), b(32);
    ASSERT_EQ(GetCrypto().GenerateRandom(a), sec::kSuccess);
    ASSERT_EQ(GetCrypto().GenerateRandom(b), sec::kSuccess);
    EXPECT_NE(a, b);
    EXPECT_EQ(GetCrypto().GenerateRandom(std::span<uint8_t>()), sec::kSuccess);

    const std::regex form("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
    std::set<std::wstring> seen;
    for (int i = 0; i < 20; ++i) {
        std::wstring guid;
        ASSERT_EQ(GetCrypto().NewGuidText(guid), sec::kSuccess);
        const std::string text(guid.begin(), guid.end());
        EXPECT_TRUE(std::regex_match(text, form)) << text;
        seen.insert(guid);
    }
    EXPECT_EQ(seen.size(), 20u);
}

}  // namespace
}  // namespace ksv::platform
