// What TLS costs the agent: the per-connection transport key and
// certificate, one in-memory handshake, and record throughput (encrypt on
// one side, decrypt on the other) for several record sizes, through the
// machine's TLS engine without sockets.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/status_codes.h"
#include "platform/tls_engine.h"
#include "transport/transport_key.h"

namespace ksv::agent {
namespace {

using namespace platform::sec;

struct Credentials {
    TransportKey key;
    std::unique_ptr<platform::Certificate> certificate;
};

std::unique_ptr<Credentials> MakeCredentials() {
    auto made = std::make_unique<Credentials>();
    std::string error;
    if (!CreateTransportKey(made->key, error)) return nullptr;
    made->certificate = CreateSelfSignedCertificate(made->key, "benchdevice00000", error);
    return made->certificate ? std::move(made) : nullptr;
}

// A client and a server context with a finished handshake; false on failure.
bool Connect(const Credentials& credentials, std::unique_ptr<platform::TlsContext>& client,
             std::unique_ptr<platform::TlsContext>& server) {
    platform::TlsEngine& engine = platform::GetTlsEngine();
    if (engine.AcquireClientCredentials("kestrava", client) != kTlsOk ||
        engine.AcquireServerCredentials(credentials.key.key, credentials.certificate->der, server) != kTlsOk) {
        return false;
    }
    platform::TlsStepResult clientStep = client->HandshakeStep({});
    for (int round = 0; round < 8; ++round) {
        const platform::TlsStepResult serverStep = server->HandshakeStep(clientStep.output);
        if (platform::TlsFailed(serverStep.status)) return false;
        clientStep = client->HandshakeStep(serverStep.output);
        if (platform::TlsFailed(clientStep.status)) return false;
        if (clientStep.status == kTlsOk) return serverStep.status == kTlsOk;
    }
    return false;
}

void BM_TransportKeyAndCertificate(benchmark::State& state) {
    for (auto _ : state) {
        std::unique_ptr<Credentials> credentials = MakeCredentials();
        if (!credentials) {
            state.SkipWithError("no transport key");
            return;
        }
        benchmark::DoNotOptimize(credentials->certificate->der.data());
    }
}
BENCHMARK(BM_TransportKeyAndCertificate)->Unit(benchmark::kMillisecond);

void BM_Handshake(benchmark::State& state) {
    std::unique_ptr<Credentials> credentials = MakeCredentials();
    if (!credentials) {
        state.SkipWithError("no transport key");
        return;
    }
    for (auto _ : state) {
        std::unique_ptr<platform::TlsContext> client;
        std::unique_ptr<platform::TlsContext> server;
        if (!Connect(*credentials, client, server)) {
            state.SkipWithError("handshake failed");
            return;
        }
    }
}
BENCHMARK(BM_Handshake)->Unit(benchmark::kMillisecond);

void BM_RecordRoundTrip(benchmark::State& state) {
    std::unique_ptr<Credentials> credentials = MakeCredentials();
    std::unique_ptr<platform::TlsContext> client;
    std::unique_ptr<platform::TlsContext> server;
    if (!credentials || !Connect(*credentials, client, server)) {
        state.SkipWithError("no TLS session");
        return;
    }
    const std::vector<uint8_t> message(static_cast<size_t>(state.range(0)), 0x5A);
    std::vector<uint8_t> record;
    std::vector<uint8_t> plain;
    plain.reserve(message.size());
    for (auto _ : state) {
        plain.clear();
        size_t extra = 0;
        if (server->Encrypt(message, record) != kTlsOk || client->Decrypt(record, plain, extra) != kTlsOk ||
            plain.size() != message.size()) {
            state.SkipWithError("record lost");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RecordRoundTrip)->Arg(64)->Arg(1024)->Arg(4096)->Arg(16384);

}  // namespace
}  // namespace ksv::agent

BENCHMARK_MAIN();
