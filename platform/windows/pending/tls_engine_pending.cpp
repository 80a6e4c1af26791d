// Placeholder until the Windows TLS engine piece exists: no credentials can be acquired.
#include <atomic>
#include <mutex>

#include "platform/tls_engine.h"
#include "platform/status_codes.h"
#include "platform/windows/pending/missing_area.h"

namespace ksv::platform {
namespace {

std::once_flag reported;
void Missing() { windows_backend::ReportMissingArea(reported, "the TLS engine (Schannel)"); }

class PendingTlsEngine final : public TlsEngine {
public:
    uint32_t AcquireServerCredentials(KeyHandle, std::span<const uint8_t>, std::unique_ptr<TlsContext>&) override {
        Missing();
        return sec::kTlsNoCredentials;
    }
    uint32_t AcquireClientCredentials(std::string_view, std::unique_ptr<TlsContext>&) override {
        Missing();
        return sec::kTlsNoCredentials;
    }
};

PendingTlsEngine pending;
std::atomic<TlsEngine*> installed{nullptr};

}  // namespace

TlsEngine& GetTlsEngine() {
    TlsEngine* current = installed.load(std::memory_order_acquire);
    return current ? *current : pending;
}

void InstallTlsEngine(TlsEngine* value) { installed.store(value, std::memory_order_release); }

}  // namespace ksv::platform
