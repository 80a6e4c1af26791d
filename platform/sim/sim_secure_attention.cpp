#include "platform/sim/sim_secure_attention.h"

namespace ksv::platform::sim {

SecureAttentionResult SimSecureAttention::Raise() {
    requests_.fetch_add(1);
    return result_.load();
}

}  // namespace ksv::platform::sim
