#include "platform/certificates.h"

#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include "platform/key_storage.h"
#include "platform/status_codes.h"

namespace ksv::platform {
namespace {

std::string Text(const ASN1_TIME* time) {
    std::tm parts{};
    ASN1_TIME_to_tm(time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

std::string NameText(const X509_NAME* name) {
    char text[256] = {};
    X509_NAME_oneline(name, text, sizeof text);
    return text;
}

class CertificatesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(storage.OpenProvider(provider), sec::kSuccess);
        ASSERT_EQ(storage.CreateKey(provider, L"", false, key), sec::kSuccess);
        ASSERT_EQ(storage.FinalizeKey(key), sec::kSuccess);
    }
    void TearDown() override {
        storage.FreeKey(key);
        storage.FreeProvider(provider);
    }

    std::vector<uint8_t> Name(std::wstring_view text) {
        size_t size = 0;
        EXPECT_EQ(GetCertificates().EncodeX500Name(text, {}, size), win32::kSuccess);
        std::vector<uint8_t> encoded(size);
        EXPECT_EQ(GetCertificates().EncodeX500Name(text, encoded, size), win32::kSuccess);
        return encoded;
    }

    KeyStorage& storage = GetKeyStorage();
    KeyProviderHandle provider = 0;
    KeyHandle key = 0;
};

TEST_F(CertificatesTest, SelfSignedCertificateForTheKey) {
    Certificate certificate;
    const UtcTime from{2030, 3, 10, 12, 0, 0};
    const UtcTime until{2040, 3, 10, 12, 0, 0};
    ASSERT_EQ(GetCertificates().CreateSelfSigned(key, Name(L"CN=abcdefghijklmnop"), from, until, certificate),
              win32::kSuccess);
    const unsigned char* cursor = certificate.der.data();
    X509* x509 = d2i_X509(nullptr, &cursor, static_cast<long>(certificate.der.size()));
    ASSERT_NE(x509, nullptr);
    EXPECT_EQ(cursor, certificate.der.data() + certificate.der.size());
    EXPECT_EQ(NameText(X509_get_subject_name(x509)), "/CN=abcdefghijklmnop");
    EXPECT_EQ(NameText(X509_get_issuer_name(x509)), "/CN=abcdefghijklmnop");
    EXPECT_EQ(X509_get_signature_nid(x509), NID_ecdsa_with_SHA256);
    EXPECT_EQ(Text(X509_get0_notBefore(x509)), "2030-03-10 12:00:00");
    EXPECT_EQ(Text(X509_get0_notAfter(x509)), "2040-03-10 12:00:00");
    EXPECT_EQ(X509_get_ext_count(x509), 0);

    // Signed by the key it carries, and that key is the store's key.
    EVP_PKEY* carried = X509_get0_pubkey(x509);
    ASSERT_NE(carried, nullptr);
    EXPECT_EQ(X509_verify(x509, carried), 1);
    unsigned char point[65];
    size_t pointSize = 0;
    ASSERT_EQ(EVP_PKEY_get_octet_string_param(carried, "pub", point, sizeof point, &pointSize), 1);
    std::vector<uint8_t> blob(72);
    size_t size = blob.size();
    ASSERT_EQ(storage.ExportKey(key, KeyBlobType::EccPublic, blob, size), sec::kSuccess);
    EXPECT_EQ(std::vector<uint8_t>(point + 1, point + 65), std::vector<uint8_t>(blob.begin() + 8, blob.end()));
    X509_free(x509);
}

TEST_F(CertificatesTest, RefusesBadNamesAndUnknownKeys) {
    size_t size = 0;
    for (const wchar_t* text : {L"", L"CN", L"XX=abc", L"CN=\"quoted\"", L"CN=a,b"}) {
        EXPECT_EQ(GetCertificates().EncodeX500Name(text, {}, size), win32::kInvalidX500String);
    }
    Certificate certificate;
    EXPECT_EQ(GetCertificates().CreateSelfSigned(0, Name(L"CN=x"), UtcTime{2030, 1, 1}, UtcTime{2040, 1, 1},
                                                 certificate),
              sec::kInvalidHandle);
    EXPECT_TRUE(certificate.der.empty());
}

}  // namespace
}  // namespace ksv::platform
