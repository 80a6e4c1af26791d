// Self-signed certificates on Linux: OpenSSL X509 over the keys of the
// machine's key storage.
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstring>
#include <ctime>
#include <string>

#include "platform/certificates.h"
#include "platform/linux/key_storage_linux.h"
#include "platform/machine_services.h"
#include "platform/status_codes.h"
#include "platform/text.h"

namespace ksv::platform {
namespace {

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// "CN=a, O=b": attributes by their short names, joined by commas. Quoting is
// not needed by the agent and is refused rather than half understood.
X509_NAME* ParseX500Name(std::wstring_view text) {
    const std::string utf8 = Utf16ToUtf8(text);
    if (utf8.empty() || utf8.find('"') != std::string::npos) return nullptr;
    X509_NAME* name = X509_NAME_new();
    if (!name) return nullptr;
    size_t start = 0;
    while (start <= utf8.size()) {
        size_t end = utf8.find(',', start);
        if (end == std::string::npos) end = utf8.size();
        const std::string part = utf8.substr(start, end - start);
        const size_t equals = part.find('=');
        std::string key = equals == std::string::npos ? "" : Trim(part.substr(0, equals));
        const std::string value = equals == std::string::npos ? "" : Trim(part.substr(equals + 1));
        if (key == "S") key = "ST";
        const bool known = key == "CN" || key == "O" || key == "OU" || key == "C" || key == "L" || key == "ST";
        if (!known || X509_NAME_add_entry_by_txt(name, key.c_str(), MBSTRING_UTF8,
                                                 reinterpret_cast<const unsigned char*>(value.c_str()),
                                                 static_cast<int>(value.size()), -1, 0) != 1) {
            X509_NAME_free(name);
            return nullptr;
        }
        start = end + 1;
    }
    return name;
}

ASN1_TIME* MakeTime(const UtcTime& when) {
    std::tm parts{};
    parts.tm_year = when.year - 1900;
    parts.tm_mon = when.month - 1;
    parts.tm_mday = when.day;
    parts.tm_hour = when.hour;
    parts.tm_min = when.minute;
    parts.tm_sec = when.second;
    return ASN1_TIME_set(nullptr, timegm(&parts));
}

// A positive random serial number of 16 bytes, as certificate makers use.
bool SetRandomSerial(X509* certificate) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    bytes[0] &= 0x7F;
    bytes[0] |= 0x01;
    BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
    const bool ok = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate)) != nullptr;
    BN_free(number);
    return ok;
}

class MachineCertificates final : public Certificates {
public:
    uint32_t EncodeX500Name(std::wstring_view text, std::span<uint8_t> output, size_t& size) override {
        size = 0;
        X509_NAME* name = ParseX500Name(text);
        if (!name) return win32::kInvalidX500String;
        unsigned char* der = nullptr;
        const int length = i2d_X509_NAME(name, &der);
        X509_NAME_free(name);
        if (length <= 0) return win32::kNotEnoughMemory;
        uint32_t status = win32::kSuccess;
        if (output.empty()) {
            size = static_cast<size_t>(length);
        } else if (output.size() < static_cast<size_t>(length)) {
            status = win32::kInvalidParameter;
        } else {
            std::memcpy(output.data(), der, static_cast<size_t>(length));
            size = static_cast<size_t>(length);
        }
        OPENSSL_free(der);
        return status;
    }

    uint32_t CreateSelfSigned(KeyHandle key, std::span<const uint8_t> encodedName, const UtcTime& notBefore,
                              const UtcTime& notAfter, Certificate& certificate) override {
        certificate.der.clear();
        std::shared_ptr<EVP_PKEY> pkey = linux_backend::OpenSslKeyOf(key);
        if (!pkey) return sec::kInvalidHandle;
        const unsigned char* cursor = encodedName.data();
        X509_NAME* name = d2i_X509_NAME(nullptr, &cursor, static_cast<long>(encodedName.size()));
        if (!name) return win32::kInvalidParameter;
        X509* x509 = X509_new();
        ASN1_TIME* from = MakeTime(notBefore);
        ASN1_TIME* until = MakeTime(notAfter);
        uint32_t status = sec::kFail;
        if (x509 && from && until && X509_set_version(x509, 2) == 1 && SetRandomSerial(x509) &&
            X509_set_subject_name(x509, name) == 1 && X509_set_issuer_name(x509, name) == 1 &&
            X509_set1_notBefore(x509, from) == 1 && X509_set1_notAfter(x509, until) == 1 &&
            X509_set_pubkey(x509, pkey.get()) == 1 && X509_sign(x509, pkey.get(), EVP_sha256()) > 0) {
            unsigned char* der = nullptr;
            const int length = i2d_X509(x509, &der);
            if (length > 0) {
                certificate.der.assign(der, der + length);
                status = win32::kSuccess;
            }
            OPENSSL_free(der);
        }
        ASN1_TIME_free(from);
        ASN1_TIME_free(until);
        X509_free(x509);
        X509_NAME_free(name);
        return status;
    }
};

}  // namespace

UtcTime CurrentUtcTime() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    return UtcTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

template <>
Certificates& MachineService<Certificates>() {
    static MachineCertificates certificates;
    return certificates;
}

}  // namespace ksv::platform
