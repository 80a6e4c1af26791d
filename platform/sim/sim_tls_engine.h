// A TLS engine for tests: the machine's own, with chosen operations failing
// on demand. Installed for the life of the object.
#pragma once

#include <atomic>

#include "platform/tls_engine.h"

namespace ksv::platform::sim {

class SimTlsEngine final : public TlsEngine {
public:
    SimTlsEngine();
    ~SimTlsEngine() override;
    SimTlsEngine(const SimTlsEngine&) = delete;
    SimTlsEngine& operator=(const SimTlsEngine&) = delete;

    // Non-zero: the operation reports that status from now on, for every
    // context (also those made before).
    std::atomic<uint32_t> acquireFailure{0};
    std::atomic<uint32_t> streamSizesFailure{0};
    std::atomic<uint32_t> encryptFailure{0};
    // Contexts made so far.
    std::atomic<int> contextsMade{0};

    uint32_t AcquireServerCredentials(KeyHandle key, std::span<const uint8_t> certificateDer,
                                      std::unique_ptr<TlsContext>& context) override;
    uint32_t AcquireClientCredentials(std::string_view serverName, std::unique_ptr<TlsContext>& context) override;

private:
    uint32_t Wrap(uint32_t status, std::unique_ptr<TlsContext>& context);

    TlsEngine& inner_;
};

}  // namespace ksv::platform::sim
