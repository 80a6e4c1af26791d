#include "platform/key_storage.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/crypto.h"
#include "platform/secret_bytes.h"
#include "platform/status_codes.h"
#include "tests/support/crypto_reference.h"

namespace ksv::platform {
namespace {

class KeyStorageTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(storage.OpenProvider(provider), sec::kSuccess); }
    void TearDown() override { storage.FreeProvider(provider); }

    KeyHandle NewKey(std::wstring_view name, uint32_t policy) {
        KeyHandle key = 0;
        EXPECT_EQ(storage.CreateKey(provider, name, true, key), sec::kSuccess);
        if (policy) {
            EXPECT_EQ(storage.SetExportPolicy(key, policy), sec::kSuccess);
        }
        EXPECT_EQ(storage.FinalizeKey(key), sec::kSuccess);
        return key;
    }

    std::vector<uint8_t> Export(KeyHandle key, KeyBlobType type) {
        size_t size = 0;
        EXPECT_EQ(storage.ExportKey(key, type, {}, size), sec::kSuccess);
        std::vector<uint8_t> blob(size);
        EXPECT_EQ(storage.ExportKey(key, type, blob, size), sec::kSuccess);
        blob.resize(size);
        return blob;
    }

    KeyStorage& storage = GetKeyStorage();
    KeyProviderHandle provider = 0;
};

TEST_F(KeyStorageTest, Pkcs8ExportImportKeepsTheKeyAndThePublicBlobLayout) {
    const KeyHandle key = NewKey(L"", kAllowExport | kAllowPlaintextExport);
    const std::vector<uint8_t> pkcs8 = Export(key, KeyBlobType::Pkcs8PrivateKey);
    const std::vector<uint8_t> blob = Export(key, KeyBlobType::EccPublic);

    // ECS1 magic, length 32, X, Y: the point OpenSSL reads from the export.
    ASSERT_EQ(blob.size(), 72u);
    EXPECT_EQ(std::vector<uint8_t>(blob.begin(), blob.begin() + 8),
              (std::vector<uint8_t>{0x45, 0x43, 0x53, 0x31, 32, 0, 0, 0}));
    std::vector<uint8_t> point{0x04};
    point.insert(point.end(), blob.begin() + 8, blob.end());
    EXPECT_EQ(test::PublicPointOfPkcs8(pkcs8), point);

    KeyHandle imported = 0;
    ASSERT_EQ(storage.ImportKey(provider, KeyBlobType::Pkcs8PrivateKey, pkcs8, imported), sec::kSuccess);
    EXPECT_EQ(Export(imported, KeyBlobType::EccPublic), blob);
    // An imported key carries no export policy.
    size_t size = 0;
    EXPECT_EQ(storage.ExportKey(imported, KeyBlobType::Pkcs8PrivateKey, {}, size), sec::kNotSupported);
    storage.FreeKey(imported);
    storage.FreeKey(key);
}

TEST_F(KeyStorageTest, SignsADigestAsRawRAndS) {
    const KeyHandle key = NewKey(L"", 0);
    const std::vector<uint8_t> blob = Export(key, KeyBlobType::EccPublic);
    std::vector<uint8_t> point{0x04};
    point.insert(point.end(), blob.begin() + 8, blob.end());
    const std::vector<uint8_t> data = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};
    const std::vector<uint8_t> digest = test::ReferenceSha256(data);

    size_t size = 0;
    ASSERT_EQ(storage.SignHash(key, digest, {}, size), sec::kSuccess);
    ASSERT_EQ(size, 64u);
    std::vector<uint8_t> signature(size);
    ASSERT_EQ(storage.SignHash(key, digest, signature, size), sec::kSuccess);
    EXPECT_TRUE(test::VerifyWithPoint(point, data, signature));
    EXPECT_EQ(GetCrypto().VerifyP256Signature(blob, digest, signature), sec::kSuccess);

    std::vector<uint8_t> small(63);
    EXPECT_EQ(storage.SignHash(key, digest, small, size), sec::kBufferTooSmall);
    storage.FreeKey(key);
}

TEST_F(KeyStorageTest, RefusesOperationsOutOfOrder) {
    KeyHandle key = 0;
    ASSERT_EQ(storage.CreateKey(provider, L"", false, key), sec::kSuccess);
    size_t size = 0;
    std::vector<uint8_t> digest(32, 1);
    EXPECT_EQ(storage.ExportKey(key, KeyBlobType::EccPublic, {}, size), sec::kBadKeyState);
    EXPECT_EQ(storage.SignHash(key, digest, {}, size), sec::kInvalidHandle);
    ASSERT_EQ(storage.FinalizeKey(key), sec::kSuccess);
    EXPECT_EQ(storage.FinalizeKey(key), sec::kBadKeyState);
    EXPECT_EQ(storage.SetExportPolicy(key, kAllowExport), sec::kBadKeyState);
    // No export policy: the private half stays inside.
    EXPECT_EQ(storage.ExportKey(key, KeyBlobType::Pkcs8PrivateKey, {}, size), sec::kNotSupported);
    storage.FreeKey(key);
    EXPECT_EQ(storage.FinalizeKey(key), sec::kInvalidHandle);
    KeyHandle other = 0;
    EXPECT_EQ(storage.CreateKey(provider + 1000, L"", false, other), sec::kInvalidHandle);
}

TEST_F(KeyStorageTest, NamedKeysLiveInTheStoreUntilDeleted) {
    const std::wstring name = L"Kestrava-TLS-{test-named-key}";
    const KeyHandle key = NewKey(name, 0);
    KeyHandle again = 0;
    EXPECT_EQ(storage.CreateKey(provider, name, false, again), sec::kExists);

    KeyHandle opened = 0;
    ASSERT_EQ(storage.OpenKey(provider, name, opened), sec::kSuccess);
    EXPECT_EQ(Export(opened, KeyBlobType::EccPublic), Export(key, KeyBlobType::EccPublic));
    storage.FreeKey(opened);
    // Releasing a handle leaves the key in the store; deleting removes it.
    ASSERT_EQ(storage.OpenKey(provider, name, opened), sec::kSuccess);
    storage.FreeKey(opened);
    EXPECT_EQ(storage.DeleteKey(key), sec::kSuccess);
    EXPECT_EQ(storage.OpenKey(provider, name, opened), sec::kBadKeyset);
    EXPECT_EQ(storage.DeleteKey(key), sec::kInvalidHandle);
    // Ephemeral keys never enter the store.
    const KeyHandle ephemeral = NewKey(L"", 0);
    EXPECT_EQ(storage.OpenKey(provider, L"", opened), sec::kBadKeyset);
    storage.FreeKey(ephemeral);
}

TEST_F(KeyStorageTest, ImportRefusesWhatIsNotAP256PrivateKey) {
    struct Case {
        const char* what;
        std::vector<uint8_t> blob;
        uint32_t status;
    };
    std::vector<uint8_t> trailing = test::NewPkcs8();
    trailing.push_back(0);
    std::vector<uint8_t> truncated = test::NewPkcs8();
    truncated.resize(truncated.size() - 1);
    const Case cases[] = {
        {"empty", {}, sec::kBadData},
        {"garbage", std::vector<uint8_t>(100, 0x5A), sec::kBadData},
        {"trailing byte", trailing, sec::kBadData},
        {"truncated", truncated, sec::kBadData},
        {"P-384 key", test::NewPkcs8("secp384r1"), sec::kNotSupported},
    };
    for (const Case& c : cases) {
        KeyHandle key = 0;
        EXPECT_EQ(storage.ImportKey(provider, KeyBlobType::Pkcs8PrivateKey, c.blob, key), c.status) << c.what;
        EXPECT_EQ(key, 0u) << c.what;
    }
}

TEST(SecretBytes, ReleasedBlocksAreZeroedWhenTheyGrowAndWhenTheyDie) {
    std::vector<std::vector<uint8_t>> released;
    SetSecretReleaseObserverForTests(
        [&](std::span<const uint8_t> block) { released.emplace_back(block.begin(), block.end()); });
    {
        SecretBytes secret(16, 0xAB);
        secret.resize(1000, 0xCD);  // the first block is given back here
        EXPECT_EQ(released.size(), 1u);
    }
    SetSecretReleaseObserverForTests(nullptr);
    ASSERT_EQ(released.size(), 2u);
    EXPECT_EQ(released[0], std::vector<uint8_t>(16, 0));
    EXPECT_EQ(released[1].size(), 1000u);
    EXPECT_EQ(released[1], std::vector<uint8_t>(1000, 0));
}

}  // namespace
}  // namespace ksv::platform
