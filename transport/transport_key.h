// The per-connection TLS key and its self-signed certificate: a new P-256 key
// for every server connection, named "Kestrava-TLS-" plus a braced GUID, and
// a certificate "CN=<device id>" for it that the device binding signs. The
// key is deleted from the key store with its owner.
#pragma once

#include <memory>
#include <string>

#include "platform/certificates.h"
#include "platform/key_storage.h"

namespace ksv::agent {

class TransportKey {
public:
    TransportKey() = default;
    // Deletes the key from the key store and releases the provider.
    ~TransportKey();
    TransportKey(TransportKey&& other) noexcept;
    TransportKey& operator=(TransportKey&& other) noexcept;
    TransportKey(const TransportKey&) = delete;
    TransportKey& operator=(const TransportKey&) = delete;

    platform::KeyProviderHandle provider = 0;
    platform::KeyHandle key = 0;
    // "Kestrava-TLS-{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", 51 characters.
    std::wstring name;

private:
    void Release();
};

// Handles obtained before a failure stay in key and go with it.
bool CreateTransportKey(TransportKey& key, std::string& error);

// "CN=" + deviceId as subject and issuer, the transport key's public half,
// ecdsa-with-SHA256, valid from now until the same UTC date and time ten
// years later (28 February for a certificate made on 29 February). Null with
// the reason in error on failure.
std::unique_ptr<platform::Certificate> CreateSelfSignedCertificate(const TransportKey& key,
                                                                   const std::string& deviceId, std::string& error);
std::unique_ptr<platform::Certificate> CreateSelfSignedCertificate(const TransportKey& key,
                                                                   const std::string& deviceId,
                                                                   const platform::UtcTime& now, std::string& error);

// The same UTC date and time ten years later.
platform::UtcTime TenYearsLater(const platform::UtcTime& time);

}  // namespace ksv::agent
