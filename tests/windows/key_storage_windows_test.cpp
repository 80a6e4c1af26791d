// CNG key storage with the software provider. Wine 8 has no ECDSA keys in
// NCrypt (0x80090029, NTE_NOT_SUPPORTED), so under Wine these tests stop at
// the first key with that status; on Windows they run whole.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/key_storage.h"
#include "platform/status_codes.h"
#include "tests/support/wine.h"

namespace ksv::platform {
namespace {

class WindowsKeyStorage : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(storage.OpenProvider(provider), sec::kSuccess); }
    void TearDown() override { storage.FreeProvider(provider); }

    // A new unfinalized key, or a skip where the system has none.
    KeyHandle NewKey(std::wstring_view name) {
        KeyHandle key = 0;
        const uint32_t status = storage.CreateKey(provider, name, true, key);
        if (status == sec::kNotSupported && test::RunningUnderWine()) return 0;
        EXPECT_EQ(status, sec::kSuccess);
        return key;
    }

    std::vector<uint8_t> Export(KeyHandle key, KeyBlobType type, uint32_t& status) {
        size_t size = 0;
        status = storage.ExportKey(key, type, {}, size);
        if (status != sec::kSuccess) return {};
        std::vector<uint8_t> blob(size, 0);
        status = storage.ExportKey(key, type, blob, size);
        blob.resize(status == sec::kSuccess ? size : 0);
        return blob;
    }

    std::vector<uint8_t> Sign(KeyHandle key, const Sha256Digest& digest) {
        size_t size = 0;
        EXPECT_EQ(storage.SignHash(key, digest, {}, size), sec::kSuccess);
        std::vector<uint8_t> signature(size, 0);
        EXPECT_EQ(storage.SignHash(key, digest, signature, size), sec::kSuccess);
        signature.resize(size);
        return signature;
    }

    KeyStorage& storage = GetKeyStorage();
    KeyProviderHandle provider = 0;
};

TEST_F(WindowsKeyStorage, AnExportableKeyComesBackFromItsPkcs8AndSignsAsItself) {
    const KeyHandle key = NewKey(L"");
    if (!key) GTEST_SKIP() << "Wine's NCrypt makes no ECDSA keys";
    ASSERT_EQ(storage.SetExportPolicy(key, kAllowExport | kAllowPlaintextExport), sec::kSuccess);
    ASSERT_EQ(storage.FinalizeKey(key), sec::kSuccess);
    uint32_t status = 0;
    const std::vector<uint8_t> publicBlob = Export(key, KeyBlobType::EccPublic, status);
    ASSERT_EQ(status, sec::kSuccess);
    ASSERT_EQ(publicBlob.size(), 72u);
    const std::vector<uint8_t> pkcs8 = Export(key, KeyBlobType::Pkcs8PrivateKey, status);
    ASSERT_EQ(status, sec::kSuccess);
    ASSERT_FALSE(pkcs8.empty());
    EXPECT_EQ(pkcs8[0], 0x30);  // a DER sequence

    KeyHandle imported = 0;
    ASSERT_EQ(storage.ImportKey(provider, KeyBlobType::Pkcs8PrivateKey, pkcs8, imported), sec::kSuccess);
    EXPECT_EQ(Export(imported, KeyBlobType::EccPublic, status), publicBlob);

    Sha256Digest digest{};
    digest.fill(0x42);
    for (KeyHandle signer : {key, imported}) {
        const std::vector<uint8_t> signature = Sign(signer, digest);
        ASSERT_EQ(signature.size(), 64u);
        EXPECT_EQ(GetCrypto().VerifyP256Signature(publicBlob, digest, signature), sec::kSuccess);
    }
    storage.FreeKey(imported);
    storage.FreeKey(key);
}

TEST_F(WindowsKeyStorage, AKeyWithoutExportPolicyKeepsItsPrivateHalf) {
    const KeyHandle key = NewKey(L"");
    if (!key) GTEST_SKIP() << "Wine's NCrypt makes no ECDSA keys";
    ASSERT_EQ(storage.FinalizeKey(key), sec::kSuccess);
    uint32_t status = 0;
    EXPECT_TRUE(Export(key, KeyBlobType::Pkcs8PrivateKey, status).empty());
    EXPECT_NE(status, sec::kSuccess);
    // Once finalized, the policy can no longer be widened.
    EXPECT_NE(storage.SetExportPolicy(key, kAllowExport | kAllowPlaintextExport), sec::kSuccess);
    storage.FreeKey(key);
}

TEST_F(WindowsKeyStorage, ANamedKeyLivesInTheStoreUntilDeleted) {
    const std::wstring name = L"Kestrava-TLS-test-" + std::to_wstring(GetCurrentProcessId());
    const KeyHandle key = NewKey(name);
    if (!key) GTEST_SKIP() << "Wine's NCrypt makes no ECDSA keys";
    ASSERT_EQ(storage.FinalizeKey(key), sec::kSuccess);
    KeyHandle opened = 0;
    ASSERT_EQ(storage.OpenKey(provider, name, opened), sec::kSuccess);
    storage.FreeKey(opened);
    ASSERT_EQ(storage.DeleteKey(key), sec::kSuccess);
    EXPECT_EQ(storage.OpenKey(provider, name, opened), sec::kBadKeyset);
}

TEST_F(WindowsKeyStorage, DamagedImportsAreRefused) {
    const std::vector<uint8_t> notAKey = {0x30, 0x03, 0x02, 0x01, 0x00};
    KeyHandle key = 0;
    EXPECT_NE(storage.ImportKey(provider, KeyBlobType::Pkcs8PrivateKey, notAKey, key), sec::kSuccess);
    EXPECT_EQ(key, 0u);
    EXPECT_EQ(storage.ImportKey(provider, KeyBlobType::EccPublic, notAKey, key), sec::kNotSupported);
    EXPECT_EQ(storage.OpenKey(provider, L"", key), sec::kBadKeyset);
}

}  // namespace
}  // namespace ksv::platform
