// The secure attention sequence on Linux: an X session has no sequence that
// only the system may raise, so the library that would raise it is missing.
#include "platform/machine_services.h"
#include "platform/secure_attention.h"

namespace ksv::platform {
namespace {

class LinuxSecureAttention final : public SecureAttention {
public:
    SecureAttentionResult Raise() override { return SecureAttentionResult::LibraryMissing; }
};

}  // namespace

template <>
SecureAttention& MachineService<SecureAttention>() {
    static LinuxSecureAttention secureAttention;
    return secureAttention;
}

}  // namespace ksv::platform
