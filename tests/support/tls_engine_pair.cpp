#include "tests/support/tls_engine_pair.h"

#include <stdexcept>
#include <string>

#include "platform/status_codes.h"

namespace ksv::test {
namespace {

void Require(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error("TLS test set-up failed: " + what);
}

}  // namespace

std::unique_ptr<ServerCertificate> MakeServerCertificate(const std::string& deviceId) {
    auto made = std::make_unique<ServerCertificate>();
    std::string error;
    Require(agent::CreateTransportKey(made->key, error), error);
    made->certificate = agent::CreateSelfSignedCertificate(made->key, deviceId, error);
    Require(made->certificate != nullptr, error);
    return made;
}

std::unique_ptr<platform::TlsContext> NewServerContext(const ServerCertificate& credentials) {
    std::unique_ptr<platform::TlsContext> context;
    const uint32_t status =
        platform::GetTlsEngine().AcquireServerCredentials(credentials.key.key, credentials.certificate->der, context);
    Require(status == platform::sec::kTlsOk && context, "server credentials");
    return context;
}

std::unique_ptr<platform::TlsContext> NewClientContext() {
    std::unique_ptr<platform::TlsContext> context;
    const uint32_t status = platform::GetTlsEngine().AcquireClientCredentials("kestrava", context);
    Require(status == platform::sec::kTlsOk && context, "client credentials");
    return context;
}

std::vector<uint8_t> RunMemoryHandshake(platform::TlsContext& client, platform::TlsContext& server,
                                        bool holdLastServerFlight) {
    using platform::sec::kTlsOk;
    platform::TlsStepResult clientStep = client.HandshakeStep({});
    bool clientDone = clientStep.status == kTlsOk;
    bool serverDone = false;
    for (int round = 0; round < 8; ++round) {
        Require(!platform::TlsFailed(clientStep.status), "client step " + std::to_string(clientStep.status));
        const platform::TlsStepResult serverStep = server.HandshakeStep(clientStep.output);
        Require(!platform::TlsFailed(serverStep.status), "server step " + std::to_string(serverStep.status));
        serverDone = serverStep.status == kTlsOk;
        if (serverDone && holdLastServerFlight) return serverStep.output;
        if (clientDone && serverDone) return {};
        clientStep = client.HandshakeStep(serverStep.output);
        clientDone = clientStep.status == kTlsOk;
        if (clientDone && serverDone) {
            Require(clientStep.output.empty(), "client output after the handshake");
            return {};
        }
    }
    throw std::runtime_error("TLS test handshake did not end");
}

std::vector<uint8_t> EncryptRecord(platform::TlsContext& sender, std::span<const uint8_t> message) {
    std::vector<uint8_t> record;
    Require(sender.Encrypt(message, record) == platform::sec::kTlsOk, "encrypt");
    return record;
}

}  // namespace ksv::test
