#include "platform/sim/sim_tls_engine.h"

#include "platform/status_codes.h"

namespace ksv::platform::sim {
namespace {

class SimTlsContext final : public TlsContext {
public:
    SimTlsContext(std::unique_ptr<TlsContext> inner, SimTlsEngine& engine) : inner(std::move(inner)), engine(engine) {}

    TlsStepResult HandshakeStep(std::span<const uint8_t> input) override { return inner->HandshakeStep(input); }
    uint32_t QueryStreamSizes(TlsStreamSizes& sizes) override {
        if (const uint32_t failure = engine.streamSizesFailure.load()) return failure;
        return inner->QueryStreamSizes(sizes);
    }
    uint32_t Encrypt(std::span<const uint8_t> message, std::vector<uint8_t>& record) override {
        if (const uint32_t failure = engine.encryptFailure.load()) return failure;
        return inner->Encrypt(message, record);
    }
    uint32_t Decrypt(std::span<const uint8_t> input, std::vector<uint8_t>& plain, size_t& extra) override {
        return inner->Decrypt(input, plain, extra);
    }
    uint32_t PeerCertificate(std::vector<uint8_t>& der) override { return inner->PeerCertificate(der); }
    uint32_t CloseAlert(std::vector<uint8_t>& token) override { return inner->CloseAlert(token); }

private:
    std::unique_ptr<TlsContext> inner;
    SimTlsEngine& engine;
};

}  // namespace

SimTlsEngine::SimTlsEngine() : inner_(GetTlsEngine()) { InstallTlsEngine(this); }

SimTlsEngine::~SimTlsEngine() { InstallTlsEngine(&inner_); }

uint32_t SimTlsEngine::Wrap(uint32_t status, std::unique_ptr<TlsContext>& context) {
    if (status != sec::kTlsOk || !context) return status;
    context = std::make_unique<SimTlsContext>(std::move(context), *this);
    ++contextsMade;
    return status;
}

uint32_t SimTlsEngine::AcquireServerCredentials(KeyHandle key, std::span<const uint8_t> certificateDer,
                                                std::unique_ptr<TlsContext>& context) {
    if (const uint32_t failure = acquireFailure.load()) return failure;
    return Wrap(inner_.AcquireServerCredentials(key, certificateDer, context), context);
}

uint32_t SimTlsEngine::AcquireClientCredentials(std::string_view serverName, std::unique_ptr<TlsContext>& context) {
    if (const uint32_t failure = acquireFailure.load()) return failure;
    return Wrap(inner_.AcquireClientCredentials(serverName, context), context);
}

}  // namespace ksv::platform::sim
