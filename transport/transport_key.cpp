// The key lives in the platform's key storage under its name (in memory on
// Linux) and the certificate is made by the platform's certificate service
// (OpenSSL X509 on Linux).
#include "transport/transport_key.h"

#include <utility>
#include <vector>

#include "common/format_failure.h"
#include "platform/crypto.h"
#include "platform/status_codes.h"

namespace ksv::agent {
namespace {

constexpr wchar_t kKeyNamePrefix[] = L"Kestrava-TLS-";

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

TransportKey::~TransportKey() { Release(); }

TransportKey::TransportKey(TransportKey&& other) noexcept
    : provider(std::exchange(other.provider, 0)), key(std::exchange(other.key, 0)), name(std::move(other.name)) {}

TransportKey& TransportKey::operator=(TransportKey&& other) noexcept {
    if (this != &other) {
        Release();
        provider = std::exchange(other.provider, 0);
        key = std::exchange(other.key, 0);
        name = std::move(other.name);
    }
    return *this;
}

void TransportKey::Release() {
    platform::KeyStorage& storage = platform::GetKeyStorage();
    // A key is never reused, so it leaves the store with its connection.
    if (key) storage.DeleteKey(key);
    if (provider) storage.FreeProvider(provider);
    key = 0;
    provider = 0;
}

bool CreateTransportKey(TransportKey& key, std::string& error) {
    platform::KeyStorage& storage = platform::GetKeyStorage();
    if (storage.OpenProvider(key.provider) != platform::sec::kSuccess) {
        key.provider = 0;
        error = "could not open the key storage provider";
        return false;
    }
    std::wstring guid;
    if (platform::GetCrypto().NewGuidText(guid) != platform::sec::kSuccess || guid.empty()) {
        error = "could not name the transport key";
        return false;
    }
    key.name = kKeyNamePrefix + guid;
    uint32_t status = storage.CreateKey(key.provider, key.name, true, key.key);
    if (status != platform::sec::kSuccess) {
        key.key = 0;
        error = FormatFailure("NCryptCreatePersistedKey(transport)", status);
        return false;
    }
    status = storage.FinalizeKey(key.key);
    if (status != platform::sec::kSuccess) {
        error = FormatFailure("NCryptFinalizeKey(transport)", status);
        return false;
    }
    return true;
}

platform::UtcTime TenYearsLater(const platform::UtcTime& time) {
    platform::UtcTime later = time;
    later.year += 10;
    if (later.month == 2 && later.day == 29 && !IsLeapYear(later.year)) later.day = 28;
    return later;
}

std::unique_ptr<platform::Certificate> CreateSelfSignedCertificate(const TransportKey& key,
                                                                   const std::string& deviceId, std::string& error) {
    return CreateSelfSignedCertificate(key, deviceId, platform::CurrentUtcTime(), error);
}

std::unique_ptr<platform::Certificate> CreateSelfSignedCertificate(const TransportKey& key,
                                                                   const std::string& deviceId,
                                                                   const platform::UtcTime& now, std::string& error) {
    std::wstring subject = L"CN=";
    for (char c : deviceId) subject.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    platform::Certificates& certificates = platform::GetCertificates();
    size_t size = 0;
    uint32_t status = certificates.EncodeX500Name(subject, {}, size);
    if (status != platform::win32::kSuccess) {
        error = FormatFailure("CertStrToName(size)", status);
        return nullptr;
    }
    std::vector<uint8_t> encodedName(size, 0);
    status = certificates.EncodeX500Name(subject, encodedName, size);
    if (status != platform::win32::kSuccess) {
        error = FormatFailure("CertStrToName", status);
        return nullptr;
    }
    encodedName.resize(std::min(size, encodedName.size()));
    auto certificate = std::make_unique<platform::Certificate>();
    status = certificates.CreateSelfSigned(key.key, encodedName, now, TenYearsLater(now), *certificate);
    if (status != platform::win32::kSuccess) {
        error = FormatFailure("CertCreateSelfSignCertificate", status);
        return nullptr;
    }
    return certificate;
}

}  // namespace ksv::agent
