#include "transport/transport_key.h"

#include <openssl/obj_mac.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <regex>

#include "platform/sim/sim_crypto.h"
#include "platform/sim/sim_key_storage.h"
#include "platform/status_codes.h"
#include "platform/text.h"
#include "tests/support/crypto_reference.h"
#include "tests/support/temp_directory.h"
#include "transport/device_identity.h"

namespace ksv::agent {
namespace {

using platform::sim::SimKeyStorage;
using Operation = SimKeyStorage::Operation;

bool StoreHolds(const std::wstring& name) {
    platform::KeyStorage& storage = platform::GetKeyStorage();
    platform::KeyProviderHandle provider = 0;
    EXPECT_EQ(storage.OpenProvider(provider), platform::sec::kSuccess);
    platform::KeyHandle key = 0;
    const bool found = storage.OpenKey(provider, name, key) == platform::sec::kSuccess;
    if (found) storage.FreeKey(key);
    storage.FreeProvider(provider);
    return found;
}

struct ParsedCertificate {
    explicit ParsedCertificate(const std::vector<uint8_t>& der) {
        const unsigned char* cursor = der.data();
        x509 = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    }
    ~ParsedCertificate() { X509_free(x509); }
    std::string Name(const X509_NAME* name) const {
        char text[128] = {};
        X509_NAME_oneline(name, text, sizeof text);
        return text;
    }
    std::string Time(const ASN1_TIME* time) const {
        std::tm parts{};
        ASN1_TIME_to_tm(time, &parts);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
        return text;
    }
    X509* x509 = nullptr;
};

TEST(TransportKey, EachKeyHasANewNameAndLeavesTheStoreWithItsOwner) {
    SimKeyStorage keys;
    std::wstring firstName;
    {
        TransportKey first, second;
        std::string error;
        ASSERT_TRUE(CreateTransportKey(first, error)) << error;
        ASSERT_TRUE(CreateTransportKey(second, error)) << error;
        const std::regex form("Kestrava-TLS-\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
        EXPECT_TRUE(std::regex_match(platform::Utf16ToUtf8(first.name), form));
        EXPECT_EQ(first.name.size(), 51u);
        EXPECT_NE(first.name, second.name);
        EXPECT_TRUE(StoreHolds(first.name));
        firstName = first.name;

        TransportKey moved = std::move(second);
        EXPECT_TRUE(StoreHolds(moved.name));
    }
    EXPECT_FALSE(StoreHolds(firstName));
    EXPECT_EQ(keys.DeletedNames().size(), 2u);
    EXPECT_EQ(keys.OpenKeyHandles(), 0u);
    EXPECT_EQ(keys.OpenProviderHandles(), 0u);
}

TEST(TransportKey, FailuresNameTheirStepAndReleaseWithTheOwner) {
    struct Case {
        Operation operation;
        bool guidFails;
        const char* error;
    };
    const Case cases[] = {
        {Operation::OpenProvider, false, "could not open the key storage provider"},
        {Operation::OpenProvider, true, "could not name the transport key"},
        {Operation::CreateKey, false, "NCryptCreatePersistedKey(transport) failed (0x8009000B)"},
        {Operation::FinalizeKey, false, "NCryptFinalizeKey(transport) failed (0x8009000B)"},
    };
    for (const Case& c : cases) {
        SimKeyStorage keys;
        platform::sim::SimCrypto crypto;
        if (c.guidFails) {
            crypto.guidFailure = platform::sec::kStatusUnsuccessful;
        } else {
            keys.SetFailure(c.operation, platform::sec::kBadKeyState);
        }
        std::string error;
        {
            TransportKey key;
            EXPECT_FALSE(CreateTransportKey(key, error));
            EXPECT_EQ(error, c.error);
        }
        EXPECT_EQ(keys.OpenKeyHandles(), 0u) << c.error;
        EXPECT_EQ(keys.OpenProviderHandles(), 0u) << c.error;
    }
}

TEST(TransportKey, CertificateNamesTheDeviceAndIsValidForTenYears) {
    TransportKey key;
    std::string error;
    ASSERT_TRUE(CreateTransportKey(key, error)) << error;
    auto certificate = CreateSelfSignedCertificate(key, "abcdefghijklmnop", platform::UtcTime{2030, 3, 10, 12, 0, 0},
                                                   error);
    ASSERT_NE(certificate, nullptr) << error;
    ParsedCertificate parsed(certificate->der);
    ASSERT_NE(parsed.x509, nullptr);
    EXPECT_EQ(parsed.Name(X509_get_subject_name(parsed.x509)), "/CN=abcdefghijklmnop");
    EXPECT_EQ(parsed.Name(X509_get_issuer_name(parsed.x509)), "/CN=abcdefghijklmnop");
    EXPECT_EQ(X509_get_signature_nid(parsed.x509), NID_ecdsa_with_SHA256);
    EXPECT_EQ(parsed.Time(X509_get0_notBefore(parsed.x509)), "2030-03-10 12:00:00");
    EXPECT_EQ(parsed.Time(X509_get0_notAfter(parsed.x509)), "2040-03-10 12:00:00");
    EXPECT_EQ(X509_verify(parsed.x509, X509_get0_pubkey(parsed.x509)), 1);

    auto now = CreateSelfSignedCertificate(key, "abcdefghijklmnop", error);
    ASSERT_NE(now, nullptr) << error;
    ParsedCertificate current(now->der);
    EXPECT_EQ(X509_cmp_current_time(X509_get0_notAfter(current.x509)), 1);
    EXPECT_LE(X509_cmp_current_time(X509_get0_notBefore(current.x509)), 0);
}

TEST(TransportKey, TenYearsLaterKeepsTheDateOrFallsBackFromTheLeapDay) {
    struct Case {
        platform::UtcTime from;
        platform::UtcTime until;
    };
    const Case cases[] = {
        {{2030, 3, 10, 12, 0, 0}, {2040, 3, 10, 12, 0, 0}},
        {{2028, 2, 29, 23, 59, 59}, {2038, 2, 28, 23, 59, 59}},
        {{2026, 12, 31, 0, 0, 1}, {2036, 12, 31, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        const platform::UtcTime later = TenYearsLater(c.from);
        EXPECT_EQ(std::tie(later.year, later.month, later.day, later.hour, later.minute, later.second),
                  std::tie(c.until.year, c.until.month, c.until.day, c.until.hour, c.until.minute, c.until.second));
    }
}

TEST(TransportKey, CertificateFailuresNameTheirStep) {
    TransportKey key;
    std::string error;
    ASSERT_TRUE(CreateTransportKey(key, error)) << error;
    EXPECT_EQ(CreateSelfSignedCertificate(key, "a,b", error), nullptr);
    EXPECT_EQ(error, "CertStrToName(size) failed (0x80092023)");
    TransportKey none;
    EXPECT_EQ(CreateSelfSignedCertificate(none, "abcdefghijklmnop", error), nullptr);
    EXPECT_EQ(error, "CertCreateSelfSignCertificate failed (0x80090026)");
}

TEST(TransportKey, TheDeviceKeySignsTheCertificateDer) {
    test::TempDirectory folder;
    test::ScopedTestDataProtection protection;
    std::string error;
    auto identity = LoadOrCreateDeviceIdentity(folder.Wide("data"), error);
    ASSERT_NE(identity, nullptr) << error;
    TransportKey key;
    ASSERT_TRUE(CreateTransportKey(key, error)) << error;
    auto certificate = CreateSelfSignedCertificate(key, identity->deviceId, error);
    ASSERT_NE(certificate, nullptr) << error;
    ParsedCertificate parsed(certificate->der);
    EXPECT_EQ(parsed.Name(X509_get_subject_name(parsed.x509)), "/CN=" + identity->deviceId);

    std::vector<uint8_t> signature;
    ASSERT_TRUE(identity->SignSha256(certificate->der, signature));
    EXPECT_TRUE(test::VerifyWithPoint(identity->PublicPointBytes(), certificate->der, signature));
    // The platform's own verifier, as the viewer side uses it, agrees.
    std::vector<uint8_t> blob = {0x45, 0x43, 0x53, 0x31, 32, 0, 0, 0};
    blob.insert(blob.end(), identity->x.begin(), identity->x.end());
    blob.insert(blob.end(), identity->y.begin(), identity->y.end());
    const std::vector<uint8_t> digest = test::ReferenceSha256(certificate->der);
    EXPECT_EQ(platform::GetCrypto().VerifyP256Signature(blob, digest, signature), platform::sec::kSuccess);
}

}  // namespace
}  // namespace ksv::agent
