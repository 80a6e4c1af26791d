#include "tests/support/openssl_tls_client.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <chrono>

#include "platform/status_codes.h"
#include "transport/send_all.h"

namespace ksv::test {
namespace {

constexpr size_t kReadSize = 16384;
// A server that says nothing for this long counts as gone.
constexpr std::chrono::seconds kSilenceLimit{10};

std::vector<uint8_t> TakeAll(BIO* bio) {
    std::vector<uint8_t> bytes(BIO_ctrl_pending(bio));
    if (!bytes.empty()) {
        const int read = BIO_read(bio, bytes.data(), static_cast<int>(bytes.size()));
        bytes.resize(read > 0 ? static_cast<size_t>(read) : 0);
    }
    return bytes;
}

}  // namespace

OpenSslTlsClient::OpenSslTlsClient(platform::SocketHandle socket) : socket_(socket) {
    context_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context_, TLS1_2_VERSION);
    SSL_CTX_set_verify(context_, SSL_VERIFY_NONE, nullptr);
    ssl_ = SSL_new(context_);
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    BIO_set_mem_eof_return(in_, -1);
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_connect_state(ssl_);
    SSL_set_tlsext_host_name(ssl_, "kestrava");
}

OpenSslTlsClient::~OpenSslTlsClient() {
    SSL_free(ssl_);  // and both BIOs
    SSL_CTX_free(context_);
}

bool OpenSslTlsClient::Flush() {
    const std::vector<uint8_t> bytes = TakeAll(out_);
    return bytes.empty() || agent::SendAll(socket_, bytes.data(), bytes.size());
}

bool OpenSslTlsClient::Fill() {
    platform::Sockets& sockets = platform::GetSockets();
    uint8_t buffer[kReadSize];
    const auto giveUp = std::chrono::steady_clock::now() + kSilenceLimit;
    for (;;) {
        const int64_t received = sockets.Receive(socket_, buffer, sizeof buffer);
        if (received > 0) return BIO_write(in_, buffer, static_cast<int>(received)) == received;
        if (received == 0 || sockets.LastError() != platform::wsa::kTimedOut ||
            std::chrono::steady_clock::now() > giveUp) {
            return false;
        }
    }
}

bool OpenSslTlsClient::Handshake() {
    for (;;) {
        const int result = SSL_do_handshake(ssl_);
        if (!Flush()) return false;
        if (result == 1) return true;
        if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ || !Fill()) return false;
    }
}

bool OpenSslTlsClient::Read(size_t count, std::vector<uint8_t>& bytes) {
    bytes.resize(count);
    size_t done = 0;
    while (done < count) {
        const int result = SSL_read(ssl_, bytes.data() + done, static_cast<int>(count - done));
        if (result > 0) {
            done += static_cast<size_t>(result);
        } else if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ || !Fill()) {
            return false;
        }
    }
    return true;
}

bool OpenSslTlsClient::Write(std::span<const uint8_t> bytes) {
    const std::vector<uint8_t> records = Seal(bytes);
    return !records.empty() && agent::SendAll(socket_, records.data(), records.size());
}

std::vector<uint8_t> OpenSslTlsClient::Seal(std::span<const uint8_t> bytes) {
    if (SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) != static_cast<int>(bytes.size())) return {};
    return TakeAll(out_);
}

bool OpenSslTlsClient::Renegotiate() {
    if (SSL_renegotiate(ssl_) != 1) return false;
    // Sends the ClientHello and then wants the server's answer, which the
    // agent never gives.
    const int result = SSL_do_handshake(ssl_);
    if (result != 1 && SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ) return false;
    const std::vector<uint8_t> hello = TakeAll(out_);
    return !hello.empty() && agent::SendAll(socket_, hello.data(), hello.size());
}

}  // namespace ksv::test
