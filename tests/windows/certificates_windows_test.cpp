// Certificate names through CryptoAPI, and certificates made over a key of
// the key storage (which Wine 8's NCrypt cannot make: there the certificate
// test stops at the key).
#include <windows.h>

#include <wincrypt.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/certificates.h"
#include "platform/key_storage.h"
#include "platform/status_codes.h"
#include "tests/support/wine.h"

namespace ksv::platform {
namespace {

std::vector<uint8_t> Encode(std::wstring_view text, uint32_t& status) {
    size_t size = 0;
    status = GetCertificates().EncodeX500Name(text, {}, size);
    if (status != win32::kSuccess) return {};
    std::vector<uint8_t> name(size, 0);
    status = GetCertificates().EncodeX500Name(text, name, size);
    name.resize(status == win32::kSuccess ? size : 0);
    return name;
}

TEST(WindowsCertificates, ACommonNameEncodesAsOneRelativeName) {
    uint32_t status = 0;
    const std::vector<uint8_t> name = Encode(L"CN=abcdefghijklmnop", status);
    ASSERT_EQ(status, win32::kSuccess);
    // SEQUENCE { SET { SEQUENCE { OID 2.5.4.3, PrintableString } } }
    std::vector<uint8_t> expected = {0x30, 0x1b, 0x31, 0x19, 0x30, 0x17, 0x06, 0x03, 0x55, 0x04, 0x03, 0x13, 0x10};
    const std::string id = "abcdefghijklmnop";
    expected.insert(expected.end(), id.begin(), id.end());
    EXPECT_EQ(name, expected);

    EXPECT_EQ(Encode(L"XX=abc", status), std::vector<uint8_t>{});
    EXPECT_EQ(status, win32::kInvalidX500String);
}

TEST(WindowsCertificates, TheCertificateCarriesTheNameTheKeyAndTenYears) {
    KeyStorage& storage = GetKeyStorage();
    KeyProviderHandle provider = 0;
    ASSERT_EQ(storage.OpenProvider(provider), sec::kSuccess);
    const std::wstring keyName = L"Kestrava-TLS-certificate-test-" + std::to_wstring(GetCurrentProcessId());
    KeyHandle key = 0;
    const uint32_t created = storage.CreateKey(provider, keyName, true, key);
    if (created == sec::kNotSupported && test::RunningUnderWine()) {
        storage.FreeProvider(provider);
        GTEST_SKIP() << "Wine's NCrypt makes no ECDSA keys";
    }
    ASSERT_EQ(created, sec::kSuccess);
    ASSERT_EQ(storage.FinalizeKey(key), sec::kSuccess);
    uint32_t status = 0;
    const std::vector<uint8_t> name = Encode(L"CN=abcdefghijklmnop", status);
    ASSERT_EQ(status, win32::kSuccess);
    const UtcTime from{2030, 3, 10, 12, 0, 0};
    const UtcTime until{2040, 3, 10, 12, 0, 0};
    Certificate certificate;
    ASSERT_EQ(GetCertificates().CreateSelfSigned(key, name, from, until, certificate), win32::kSuccess);

    PCCERT_CONTEXT parsed = CertCreateCertificateContext(X509_ASN_ENCODING, certificate.der.data(),
                                                         static_cast<DWORD>(certificate.der.size()));
    ASSERT_NE(parsed, nullptr);
    const CERT_INFO& info = *parsed->pCertInfo;
    EXPECT_EQ(std::vector<uint8_t>(info.Subject.pbData, info.Subject.pbData + info.Subject.cbData), name);
    EXPECT_EQ(std::vector<uint8_t>(info.Issuer.pbData, info.Issuer.pbData + info.Issuer.cbData), name);
    EXPECT_STREQ(info.SignatureAlgorithm.pszObjId, szOID_ECDSA_SHA256);
    EXPECT_EQ(info.cExtension, 0u);
    SYSTEMTIME end{};
    ASSERT_TRUE(FileTimeToSystemTime(&info.NotAfter, &end));
    EXPECT_EQ(end.wYear, 2040);
    EXPECT_EQ(end.wMonth, 3);
    EXPECT_EQ(end.wDay, 10);
    EXPECT_EQ(end.wHour, 12);
    // The certificate's public key is the key's own.
    std::vector<uint8_t> blob(72);
    size_t size = 0;
    ASSERT_EQ(storage.ExportKey(key, KeyBlobType::EccPublic, blob, size), sec::kSuccess);
    const CRYPT_BIT_BLOB& point = info.SubjectPublicKeyInfo.PublicKey;
    ASSERT_EQ(point.cbData, 65u);
    EXPECT_EQ(std::vector<uint8_t>(point.pbData + 1, point.pbData + 65), std::vector<uint8_t>(blob.begin() + 8, blob.end()));
    CertFreeCertificateContext(parsed);
    EXPECT_EQ(storage.DeleteKey(key), sec::kSuccess);
    storage.FreeProvider(provider);
}

}  // namespace
}  // namespace ksv::platform
