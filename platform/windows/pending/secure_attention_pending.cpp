// Placeholder until the Windows secure attention piece exists: the library is reported missing.
#include <atomic>
#include <mutex>

#include "platform/secure_attention.h"
#include "platform/status_codes.h"
#include "platform/windows/pending/missing_area.h"

namespace ksv::platform {
namespace {

std::once_flag reported;
void Missing() { windows_backend::ReportMissingArea(reported, "secure attention (SendSAS)"); }

class PendingSecureAttention final : public SecureAttention {
public:
    SecureAttentionResult Raise() override { Missing(); return SecureAttentionResult::LibraryMissing; }
};

PendingSecureAttention pending;
std::atomic<SecureAttention*> installed{nullptr};

}  // namespace

SecureAttention& GetSecureAttention() {
    SecureAttention* current = installed.load(std::memory_order_acquire);
    return current ? *current : pending;
}

void InstallSecureAttention(SecureAttention* value) { installed.store(value, std::memory_order_release); }

}  // namespace ksv::platform
