// Placeholder until the Windows certificates piece exists: no certificate can be made.
#include <atomic>
#include <mutex>

#include "platform/certificates.h"
#include "platform/status_codes.h"
#include "platform/windows/pending/missing_area.h"

namespace ksv::platform {
namespace {

std::once_flag reported;
void Missing() { windows_backend::ReportMissingArea(reported, "certificates (CertCreateSelfSignCertificate)"); }

class PendingCertificates final : public Certificates {
public:
    uint32_t EncodeX500Name(std::wstring_view, std::span<uint8_t>, size_t&) override { Missing(); return win32::kGenFailure; }
    uint32_t CreateSelfSigned(KeyHandle, std::span<const uint8_t>, const UtcTime&, const UtcTime&, Certificate&) override {
        Missing();
        return win32::kGenFailure;
    }
};

PendingCertificates pending;
std::atomic<Certificates*> installed{nullptr};

}  // namespace

UtcTime CurrentUtcTime() { return UtcTime{1970, 1, 1, 0, 0, 0}; }

Certificates& GetCertificates() {
    Certificates* current = installed.load(std::memory_order_acquire);
    return current ? *current : pending;
}

void InstallCertificates(Certificates* value) { installed.store(value, std::memory_order_release); }

}  // namespace ksv::platform
