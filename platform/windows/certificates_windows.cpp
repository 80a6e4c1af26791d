// Self-signed certificates on Windows: CryptoAPI's X.500 name encoding and
// CertCreateSelfSignCertificate over a key of the CNG key storage, linked to
// the key through its provider information when the key has a name.
#include <windows.h>

#include <wincrypt.h>

#include <string>

#include "platform/certificates.h"
#include "platform/machine_services.h"
#include "platform/status_codes.h"
#include "platform/windows/key_name_windows.h"

namespace ksv::platform {
namespace {

SYSTEMTIME SystemTimeOf(const UtcTime& time) {
    SYSTEMTIME system{};
    system.wYear = static_cast<WORD>(time.year);
    system.wMonth = static_cast<WORD>(time.month);
    system.wDay = static_cast<WORD>(time.day);
    system.wHour = static_cast<WORD>(time.hour);
    system.wMinute = static_cast<WORD>(time.minute);
    system.wSecond = static_cast<WORD>(time.second);
    return system;
}

uint32_t LastErrorOr(uint32_t fallback) {
    const DWORD error = GetLastError();
    return error != 0 ? error : fallback;
}

class MachineCertificates final : public Certificates {
public:
    uint32_t EncodeX500Name(std::wstring_view text, std::span<uint8_t> output, size_t& size) override {
        size = 0;
        const std::wstring name(text);
        DWORD length = static_cast<DWORD>(output.size());
        if (!CertStrToNameW(X509_ASN_ENCODING, name.c_str(), CERT_X500_NAME_STR, nullptr,
                            output.empty() ? nullptr : output.data(), &length, nullptr)) {
            return LastErrorOr(win32::kInvalidX500String);
        }
        size = length;
        return win32::kSuccess;
    }

    uint32_t CreateSelfSigned(KeyHandle key, std::span<const uint8_t> encodedName, const UtcTime& notBefore,
                              const UtcTime& notAfter, Certificate& certificate) override {
        certificate.der.clear();
        CERT_NAME_BLOB name{static_cast<DWORD>(encodedName.size()), const_cast<BYTE*>(encodedName.data())};
        std::wstring keyName = windows_backend::StoredKeyName(key);
        CRYPT_KEY_PROV_INFO provider{};
        provider.pwszContainerName = keyName.data();
        provider.pwszProvName = const_cast<LPWSTR>(MS_KEY_STORAGE_PROVIDER);
        // ecdsa-with-SHA256, without parameters.
        CRYPT_ALGORITHM_IDENTIFIER algorithm{};
        algorithm.pszObjId = const_cast<LPSTR>(szOID_ECDSA_SHA256);
        SYSTEMTIME start = SystemTimeOf(notBefore);
        SYSTEMTIME end = SystemTimeOf(notAfter);
        PCCERT_CONTEXT made =
            CertCreateSelfSignCertificate(static_cast<HCRYPTPROV_OR_NCRYPT_KEY_HANDLE>(key), &name, 0,
                                          keyName.empty() ? nullptr : &provider, &algorithm, &start, &end, nullptr);
        if (!made) return LastErrorOr(win32::kGenFailure);
        certificate.der.assign(made->pbCertEncoded, made->pbCertEncoded + made->cbCertEncoded);
        CertFreeCertificateContext(made);
        return win32::kSuccess;
    }
};

}  // namespace

UtcTime CurrentUtcTime() {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    return UtcTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

template <>
Certificates& MachineService<Certificates>() {
    static MachineCertificates certificates;
    return certificates;
}

}  // namespace ksv::platform
