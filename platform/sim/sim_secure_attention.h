// A simulated secure attention for tests: a scripted result and a count of
// the requests.
#pragma once

#include <atomic>

#include "platform/secure_attention.h"

namespace ksv::platform::sim {

class SimSecureAttention final : public SecureAttention {
public:
    SecureAttentionResult Raise() override;

    void SetResult(SecureAttentionResult result) { result_.store(result); }
    int Requests() const { return requests_.load(); }

private:
    std::atomic<SecureAttentionResult> result_{SecureAttentionResult::Requested};
    std::atomic<int> requests_{0};
};

class ScopedSimSecureAttention {
public:
    ScopedSimSecureAttention() { InstallSecureAttention(&secureAttention_); }
    ~ScopedSimSecureAttention() { InstallSecureAttention(nullptr); }
    ScopedSimSecureAttention(const ScopedSimSecureAttention&) = delete;
    ScopedSimSecureAttention& operator=(const ScopedSimSecureAttention&) = delete;
    SimSecureAttention& operator*() { return secureAttention_; }
    SimSecureAttention* operator->() { return &secureAttention_; }

private:
    SimSecureAttention secureAttention_;
};

}  // namespace ksv::platform::sim
