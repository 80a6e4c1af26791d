// Feeds arbitrary bytes to the TLS engine the way the TLS channel does:
// handshake steps over whatever has arrived, with its left-over and
// incomplete answers, then record after record. Whatever the peer sends,
// the engine must answer within its contract (never consuming more than it
// was given, never handing out more than one record's data), end in an
// established stream or a failure, and leak nothing.
//
// The first byte chooses what the bytes are and how they arrive:
//   bits 0-1: 0 or 3 a ClientHello and more for a fresh server; 1 records for
//             a server after a genuine handshake; 2 the server's flight for
//             a fresh client after its ClientHello;
//   bits 2-7: the size of each piece the "socket" delivers (1 + value * 97).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/status_codes.h"
#include "platform/tls_engine.h"
#include "transport/transport_key.h"

namespace {

using namespace ksv::platform;
using namespace ksv::platform::sec;

constexpr size_t kMaxBufferedCipher = 0x40000;

struct ServerCredentials {
    ksv::agent::TransportKey key;
    std::unique_ptr<Certificate> certificate;
};

// One key and certificate for the whole run: making them is the slow part.
const ServerCredentials& Credentials() {
    static ServerCredentials* made = [] {
        auto* credentials = new ServerCredentials();
        std::string error;
        if (!ksv::agent::CreateTransportKey(credentials->key, error)) std::abort();
        credentials->certificate = ksv::agent::CreateSelfSignedCertificate(credentials->key, "fuzzdevice000000", error);
        if (!credentials->certificate) std::abort();
        return credentials;
    }();
    return *made;
}

std::unique_ptr<TlsContext> NewServer() {
    std::unique_ptr<TlsContext> context;
    const ServerCredentials& credentials = Credentials();
    if (GetTlsEngine().AcquireServerCredentials(credentials.key.key, credentials.certificate->der, context) !=
        kTlsOk) {
        std::abort();
    }
    return context;
}

std::unique_ptr<TlsContext> NewClient() {
    std::unique_ptr<TlsContext> context;
    if (GetTlsEngine().AcquireClientCredentials("kestrava", context) != kTlsOk) std::abort();
    return context;
}

void Check(bool condition) {
    if (!condition) std::abort();
}

// The fuzzed peer's bytes, handed out in pieces like socket reads.
class Arrivals {
public:
    Arrivals(const uint8_t* data, size_t size, size_t piece) : data(data), left(size), piece(piece) {}
    bool Next(std::vector<uint8_t>& buffer) {
        if (left == 0) return false;
        const size_t take = std::min(left, piece);
        buffer.insert(buffer.end(), data, data + take);
        data += take;
        left -= take;
        return true;
    }

private:
    const uint8_t* data;
    size_t left;
    size_t piece;
};

void KeepLast(std::vector<uint8_t>& buffer, size_t count) {
    Check(count <= buffer.size());
    buffer.erase(buffer.begin(), buffer.end() - static_cast<std::ptrdiff_t>(count));
}

// The channel's handshake loop; true once the handshake is complete.
bool Negotiate(TlsContext& context, std::vector<uint8_t>& cipherIn, Arrivals& arrivals) {
    for (int steps = 0; steps < 1000; ++steps) {
        while (cipherIn.empty()) {
            if (!arrivals.Next(cipherIn)) return false;
        }
        const TlsStepResult step = context.HandshakeStep(cipherIn);
        if (step.restType == TlsRestType::Extra) {
            Check(step.restSize > 0 && step.restSize <= cipherIn.size());
            KeepLast(cipherIn, step.restSize);
        } else if (step.status == kTlsIncompleteMessage) {
            if (cipherIn.size() > kMaxBufferedCipher || !arrivals.Next(cipherIn)) return false;
            continue;
        } else {
            cipherIn.clear();
        }
        if (step.status == kTlsOk) return true;
        if (TlsFailed(step.status) && step.status != kTlsIncompleteMessage) return false;
        if (step.status == kTlsIncompleteMessage && !arrivals.Next(cipherIn)) return false;
    }
    std::abort();  // a handshake that never ends
}

// The channel's record loop, until the bytes run out or the stream ends.
void ReadRecords(TlsContext& context, std::vector<uint8_t>& cipherIn, Arrivals& arrivals) {
    std::vector<uint8_t> plain;
    for (;;) {
        if (!cipherIn.empty()) {
            const size_t before = plain.size();
            size_t extra = 0;
            const uint32_t status = context.Decrypt(cipherIn, plain, extra);
            if (status == kTlsOk) {
                Check(extra < cipherIn.size());
                Check(plain.size() - before <= 16384);
                KeepLast(cipherIn, extra);
                plain.clear();
                continue;
            }
            Check(plain.size() == before);
            if (status != kTlsIncompleteMessage) return;
        }
        if (cipherIn.size() > kMaxBufferedCipher || !arrivals.Next(cipherIn)) return;
    }
}

// A genuine handshake between a fresh client and the server, in memory.
bool Handshake(TlsContext& client, TlsContext& server) {
    TlsStepResult clientStep = client.HandshakeStep({});
    for (int round = 0; round < 8; ++round) {
        const TlsStepResult serverStep = server.HandshakeStep(clientStep.output);
        if (TlsFailed(serverStep.status)) return false;
        clientStep = client.HandshakeStep(serverStep.output);
        if (TlsFailed(clientStep.status)) return false;
        if (clientStep.status == kTlsOk) return serverStep.status == kTlsOk;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int mode = data[0] & 3;
    const size_t piece = 1 + static_cast<size_t>(data[0] >> 2) * 97;
    Arrivals arrivals(data + 1, size - 1, piece);
    std::vector<uint8_t> cipherIn;
    if (mode == 1) {
        std::unique_ptr<TlsContext> server = NewServer();
        std::unique_ptr<TlsContext> client = NewClient();
        if (!Handshake(*client, *server)) std::abort();
        ReadRecords(*server, cipherIn, arrivals);
        // The stream may have ended, but the writer side must still answer.
        std::vector<uint8_t> record;
        server->Encrypt(std::vector<uint8_t>(1, 0x42), record);
    } else if (mode == 2) {
        std::unique_ptr<TlsContext> client = NewClient();
        const TlsStepResult hello = client->HandshakeStep({});
        Check(hello.status == kTlsContinueNeeded && !hello.output.empty());
        if (Negotiate(*client, cipherIn, arrivals)) ReadRecords(*client, cipherIn, arrivals);
    } else {
        std::unique_ptr<TlsContext> server = NewServer();
        if (Negotiate(*server, cipherIn, arrivals)) ReadRecords(*server, cipherIn, arrivals);
    }
    return 0;
}
