// The secure attention sequence on Linux: an X session has no sequence that
// only the system may raise, so the library that would raise it is missing.
#include <atomic>

#include "platform/secure_attention.h"

namespace ksv::platform {
namespace {

class LinuxSecureAttention final : public SecureAttention {
public:
    SecureAttentionResult Raise() override { return SecureAttentionResult::LibraryMissing; }
};

LinuxSecureAttention machineSecureAttention;
std::atomic<SecureAttention*> installedSecureAttention{nullptr};

}  // namespace

SecureAttention& GetSecureAttention() {
    SecureAttention* installed = installedSecureAttention.load(std::memory_order_acquire);
    return installed ? *installed : machineSecureAttention;
}

void InstallSecureAttention(SecureAttention* secureAttention) {
    installedSecureAttention.store(secureAttention, std::memory_order_release);
}

}  // namespace ksv::platform
