// A TLS 1.2 client made with OpenSSL directly instead of the agent's own
// engine, so that a test can play a peer that does what the agent's client
// never does: ask for a renegotiation inside the tunnel, or send a record
// whose bytes were changed on the way. It asks for the server name
// "kestrava" and checks no certificate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/socket.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct bio_st BIO;

namespace ksv::test {

class OpenSslTlsClient {
public:
    // Over a connected socket, which stays the caller's.
    explicit OpenSslTlsClient(platform::SocketHandle socket);
    ~OpenSslTlsClient();
    OpenSslTlsClient(const OpenSslTlsClient&) = delete;
    OpenSslTlsClient& operator=(const OpenSslTlsClient&) = delete;

    // The whole handshake; false when it fails or the server goes away.
    bool Handshake();
    // Exactly count decrypted bytes; false when the stream ends first.
    bool Read(size_t count, std::vector<uint8_t>& bytes);
    // The bytes as records, sent.
    bool Write(std::span<const uint8_t> bytes);
    // The records of the bytes, made but not sent.
    std::vector<uint8_t> Seal(std::span<const uint8_t> bytes);
    // Starts a new handshake inside the tunnel: its ClientHello is sent and
    // nothing waits for the answer. False when OpenSSL made none.
    bool Renegotiate();

private:
    // Sends what OpenSSL wrote; false when the socket refuses it.
    bool Flush();
    // Hands OpenSSL the next bytes from the socket; false when there are none.
    bool Fill();

    platform::SocketHandle socket_;
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    BIO* in_ = nullptr;
    BIO* out_ = nullptr;
};

}  // namespace ksv::test
