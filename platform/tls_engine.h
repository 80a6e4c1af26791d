// A TLS 1.2 engine shaped like a security package: the caller moves the
// bytes between the socket and the engine, and the engine works on memory
// only. A handshake step takes the peer's bytes and returns a status, the
// bytes to send and how much of its input it left over; afterwards records
// are encrypted and decrypted one at a time. Only whole records are taken: a
// partial one is reported as incomplete and nothing of it is consumed.
// Statuses are the sec::kTls* numbers of platform/status_codes.h.
//
// The engine is restricted to TLS 1.2 with no renegotiation and no session
// tickets; a server asks for no client certificate, and a client validates no
// server certificate (the caller authenticates the peer by other means).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/key_storage.h"

namespace ksv::platform {

// Failures have the top bit set; informational statuses do not.
inline bool TlsFailed(uint32_t status) { return (status & 0x80000000u) != 0; }

// What became of the second input buffer of a handshake step.
enum class TlsRestType : uint32_t {
    Empty = 0,    // everything was consumed
    Missing = 4,  // a partial record: restSize bytes still missing (0: unknown)
    Extra = 5,    // the last restSize input bytes were not consumed
};

struct TlsStepResult {
    uint32_t status = 0;
    // Bytes for the peer (handshake messages, or an alert on failure).
    std::vector<uint8_t> output;
    TlsRestType restType = TlsRestType::Empty;
    size_t restSize = 0;
};

// The record layout once the handshake is done.
struct TlsStreamSizes {
    uint32_t header = 0;
    uint32_t trailer = 0;
    uint32_t maximumMessage = 0;
    uint32_t buffers = 0;
    uint32_t blockSize = 0;
};

// Credentials and the security context of one connection. The calls are
// safe to make from two threads at once (one encrypting while the other
// decrypts): the engine serialises its own memory work.
class TlsContext {
public:
    virtual ~TlsContext() = default;

    // One step of the handshake over the peer's bytes (none on a client's
    // first step). kTlsOk when the handshake is complete, kTlsContinueNeeded
    // when it needs more from the peer, kTlsIncompleteMessage when the input
    // ends inside a record, or a failure.
    virtual TlsStepResult HandshakeStep(std::span<const uint8_t> input) = 0;
    virtual uint32_t QueryStreamSizes(TlsStreamSizes& sizes) = 0;
    // One record holding the message (at most maximumMessage bytes).
    virtual uint32_t Encrypt(std::span<const uint8_t> message, std::vector<uint8_t>& record) = 0;
    // Decrypts the first record of input and appends its data to plain;
    // extra is the number of input bytes after that record. A peer's close
    // alert gives kTlsContextExpired, a request to renegotiate
    // kTlsRenegotiate, a partial record kTlsIncompleteMessage.
    virtual uint32_t Decrypt(std::span<const uint8_t> input, std::vector<uint8_t>& plain, size_t& extra) = 0;
    // The DER of the certificate that the peer presented in the handshake.
    virtual uint32_t PeerCertificate(std::vector<uint8_t>& der) = 0;
    // The close alert to send to the peer.
    virtual uint32_t CloseAlert(std::vector<uint8_t>& token) = 0;
};

class TlsEngine {
public:
    virtual ~TlsEngine() = default;

    // A server context presenting exactly this certificate, whose private
    // key is the key of the key storage behind the handle.
    virtual uint32_t AcquireServerCredentials(KeyHandle key, std::span<const uint8_t> certificateDer,
                                              std::unique_ptr<TlsContext>& context) = 0;
    // A client context that offers no certificate and asks for serverName.
    virtual uint32_t AcquireClientCredentials(std::string_view serverName, std::unique_ptr<TlsContext>& context) = 0;
};

// The engine in force: the machine's own unless a test installed another.
TlsEngine& GetTlsEngine();
// Installs an engine for the whole process; null puts the machine's back.
void InstallTlsEngine(TlsEngine* engine);

}  // namespace ksv::platform
