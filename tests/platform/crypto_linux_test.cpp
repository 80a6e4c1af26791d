#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "platform/key_storage.h"
#include "platform/status_codes.h"
#include "platform/text.h"
#include "tests/support/crypto_reference.h"

namespace ksv::platform {
namespace {

TEST(Crypto, Sha256OfKnownText) {
    const std::string text = "abc";
    Sha256Digest digest{};
    ASSERT_EQ(GetCrypto().Sha256(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), digest),
              sec::kSuccess);
    const Sha256Digest expected = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                   0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                   0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
    EXPECT_EQ(digest, expected);
}

class SignatureVerification : public ::testing::Test {
protected:
    void SetUp() override {
        KeyStorage& storage = GetKeyStorage();
        KeyProviderHandle provider = 0;
        ASSERT_EQ(storage.OpenProvider(provider), sec::kSuccess);
        ASSERT_EQ(storage.CreateKey(provider, L"", false, key), sec::kSuccess);
        ASSERT_EQ(storage.FinalizeKey(key), sec::kSuccess);
        storage.FreeProvider(provider);
        size_t size = 72;
        blob.resize(size);
        ASSERT_EQ(storage.ExportKey(key, KeyBlobType::EccPublic, blob, size), sec::kSuccess);
        digest = test::ReferenceSha256(std::vector<uint8_t>{1, 2, 3});
        signature.resize(64);
        ASSERT_EQ(storage.SignHash(key, digest, signature, size), sec::kSuccess);
    }
    void TearDown() override { GetKeyStorage().FreeKey(key); }

    KeyHandle key = 0;
    std::vector<uint8_t> blob, digest, signature;
};

TEST_F(SignatureVerification, AcceptsOnlyTheSignedDigestUnderItsKey) {
    Crypto& crypto = GetCrypto();
    EXPECT_EQ(crypto.VerifyP256Signature(blob, digest, signature), sec::kSuccess);

    std::vector<uint8_t> otherDigest = digest;
    otherDigest[31] ^= 1;
    std::vector<uint8_t> otherSignature = signature;
    otherSignature[10] ^= 0x40;
    const std::vector<uint8_t> zeroSignature(64, 0);
    EXPECT_EQ(crypto.VerifyP256Signature(blob, otherDigest, signature), sec::kStatusInvalidSignature);
    EXPECT_EQ(crypto.VerifyP256Signature(blob, digest, otherSignature), sec::kStatusInvalidSignature);
    EXPECT_EQ(crypto.VerifyP256Signature(blob, digest, zeroSignature), sec::kStatusInvalidSignature);
    EXPECT_EQ(crypto.VerifyP256Signature(blob, digest, std::span(signature).first(63)),
              sec::kStatusInvalidSignature);
}

TEST_F(SignatureVerification, RefusesBlobsOfAnotherShapeAndPointsOffTheCurve) {
    struct Case {
        const char* what;
        size_t offset;
        uint8_t flip;
        size_t size;
    };
    const Case cases[] = {
        {"wrong magic", 0, 0x01, 72},
        {"wrong length", 4, 0x01, 72},
        {"point off the curve", 71, 0x01, 72},
        {"short blob", 0, 0, 71},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> changed = blob;
        changed[c.offset] ^= c.flip;
        changed.resize(c.size);
        EXPECT_EQ(GetCrypto().VerifyP256Signature(changed, digest, signature), sec::kStatusInvalidParameter)
            << c.what;
    }
}

TEST(Crypto, RandomBytesAndGuidTexts) {
    std::vector<uint8_t> a(32), b(32);
    ASSERT_EQ(GetCrypto().GenerateRandom(a), sec::kSuccess);
    ASSERT_EQ(GetCrypto().GenerateRandom(b), sec::kSuccess);
    EXPECT_NE(a, b);

    const std::regex form("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
    std::set<std::wstring> seen;
    for (int i = 0; i < 20; ++i) {
        std::wstring guid;
        ASSERT_EQ(GetCrypto().NewGuidText(guid), sec::kSuccess);
        EXPECT_TRUE(std::regex_match(Utf16ToUtf8(guid), form)) << Utf16ToUtf8(guid);
        seen.insert(guid);
    }
    EXPECT_EQ(seen.size(), 20u);
}

}  // namespace
}  // namespace ksv::platform
