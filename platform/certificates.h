// Self-signed certificates for keys of the key storage, in DER. Statuses are
// last-error numbers (platform/status_codes.h); 0 is success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/key_storage.h"

namespace ksv::platform {

// A moment in UTC, to the second.
struct UtcTime {
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

UtcTime CurrentUtcTime();

struct Certificate {
    std::vector<uint8_t> der;
};

class Certificates {
public:
    virtual ~Certificates() = default;

    // The DER of an X.500 name given as text such as "CN=abc" (attributes
    // joined by commas). An empty output only reports the size.
    virtual uint32_t EncodeX500Name(std::wstring_view text, std::span<uint8_t> output, size_t& size) = 0;
    // A certificate whose subject and issuer are the encoded name, for the
    // public half of the key and signed by it with ECDSA over SHA-256, valid
    // from notBefore to notAfter, without extensions.
    virtual uint32_t CreateSelfSigned(KeyHandle key, std::span<const uint8_t> encodedName, const UtcTime& notBefore,
                                      const UtcTime& notAfter, Certificate& certificate) = 0;
};

// The certificate service in force: the machine's own unless a test
// installed another.
Certificates& GetCertificates();
// Installs a certificate service for the whole process; null puts the
// machine's back.
void InstallCertificates(Certificates* certificates);

}  // namespace ksv::platform
