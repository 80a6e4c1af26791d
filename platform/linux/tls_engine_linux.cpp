// The TLS engine over OpenSSL 3 with memory BIOs: the caller's bytes go into
// one BIO and the engine's output is drained from the other, so OpenSSL never
// sees a socket. Records are fed one at a time, which gives the exact
// "consumed / left over" answers of a security package, and a partial record
// is never handed to OpenSSL at all.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>
#include <string>

#include "platform/linux/key_storage_linux.h"
#include "platform/machine_services.h"
#include "platform/status_codes.h"
#include "platform/tls_engine.h"

namespace ksv::platform {
namespace {

using namespace sec;

constexpr size_t kRecordHeader = 5;
// The largest TLS 1.2 ciphertext fragment (2^14 + 2048).
constexpr size_t kMaxRecordBody = 16384 + 2048;
constexpr uint32_t kMaxPlaintext = 16384;
constexpr uint8_t kChangeCipherSpec = 20;
constexpr uint8_t kAlert = 21;
constexpr uint8_t kHandshake = 22;
constexpr uint8_t kApplicationData = 23;
// Forward-secret AEAD suites only; with an ECDSA certificate the server picks
// among their ECDSA forms.
constexpr const char* kCipherList = "ECDHE+AESGCM:ECDHE+CHACHA20";

enum class RecordCheck { Whole, Partial, Invalid };

// Looks at the record at the front of input.
RecordCheck CheckRecord(std::span<const uint8_t> input, size_t& length, size_t& missing) {
    length = 0;
    missing = 0;
    if (input.empty()) return RecordCheck::Partial;
    if (input[0] < kChangeCipherSpec || input[0] > kApplicationData) return RecordCheck::Invalid;
    if (input.size() >= 2 && input[1] != 3) return RecordCheck::Invalid;
    if (input.size() < kRecordHeader) return RecordCheck::Partial;
    const size_t body = (size_t{input[3]} << 8) | input[4];
    if (body > kMaxRecordBody) return RecordCheck::Invalid;
    length = kRecordHeader + body;
    if (input.size() < length) {
        missing = length - input.size();
        return RecordCheck::Partial;
    }
    return RecordCheck::Whole;
}

// The security package's number for what OpenSSL reports after a failed call.
uint32_t StatusOfError(int sslError) {
    if (sslError == SSL_ERROR_SYSCALL || sslError != SSL_ERROR_SSL) return kTlsInternalError;
    const unsigned long error = ERR_peek_last_error();
    if (ERR_GET_LIB(error) != ERR_LIB_SSL) return kTlsInternalError;
    switch (ERR_GET_REASON(error)) {
        case SSL_R_UNSUPPORTED_PROTOCOL:
        case SSL_R_WRONG_VERSION_NUMBER:
        case SSL_R_VERSION_TOO_LOW:
        case SSL_R_VERSION_TOO_HIGH:
        case SSL_R_NO_PROTOCOLS_AVAILABLE:
        case SSL_R_NO_SHARED_CIPHER:
        case SSL_R_NO_CIPHERS_AVAILABLE:
        case SSL_R_NO_SHARED_SIGNATURE_ALGORITHMS:
        case SSL_R_NO_SUITABLE_SIGNATURE_ALGORITHM:
        case SSL_R_NO_SHARED_GROUPS:
        case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
        case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
        case SSL_R_TLSV1_ALERT_INSUFFICIENT_SECURITY:
            return kTlsAlgorithmMismatch;
        case SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC:
        case SSL_R_DECRYPTION_FAILED:
        case SSL_R_DIGEST_CHECK_FAILED:
            return kTlsDecryptFailure;
        default:
            return kTlsIllegalMessage;
    }
}

// Everything the engine wrote since the last drain.
void Drain(BIO* bio, std::vector<uint8_t>& output) {
    const size_t pending = BIO_ctrl_pending(bio);
    const size_t start = output.size();
    output.resize(start + pending);
    if (pending == 0) return;
    const int read = BIO_read(bio, output.data() + start, static_cast<int>(pending));
    output.resize(start + (read > 0 ? static_cast<size_t>(read) : 0));
}

class OpenSslTlsContext final : public TlsContext {
public:
    OpenSslTlsContext(SSL_CTX* credentials, bool isServer) : credentials_(credentials), isServer_(isServer) {}

    ~OpenSslTlsContext() override {
        if (ssl_) SSL_free(ssl_);  // frees both BIOs
        SSL_CTX_free(credentials_);
    }

    // Makes the connection object; false when OpenSSL cannot.
    bool Open(std::string_view serverName) {
        ssl_ = SSL_new(credentials_);
        if (!ssl_) return false;
        BIO* in = BIO_new(BIO_s_mem());
        BIO* out = BIO_new(BIO_s_mem());
        if (!in || !out) {
            BIO_free(in);
            BIO_free(out);
            return false;
        }
        // An empty input BIO means "wait for more", never end of stream.
        BIO_set_mem_eof_return(in, -1);
        BIO_set_mem_eof_return(out, -1);
        SSL_set_bio(ssl_, in, out);
        in_ = in;
        out_ = out;
        if (isServer_) {
            SSL_set_accept_state(ssl_);
        } else {
            SSL_set_connect_state(ssl_);
            const std::string name(serverName);
            if (!name.empty() && SSL_set_tlsext_host_name(ssl_, name.c_str()) != 1) return false;
        }
        return true;
    }

    TlsStepResult HandshakeStep(std::span<const uint8_t> input) override {
        std::lock_guard<std::mutex> lock(mutex_);
        TlsStepResult result;
        if (failure_) {
            result.status = failure_;
            return result;
        }
        if (established_) {
            result.status = kTlsOk;
            SetRest(result, input.size());
            return result;
        }
        size_t consumed = 0;
        for (;;) {
            ERR_clear_error();
            const int done = SSL_do_handshake(ssl_);
            if (done == 1) {
                established_ = true;
                result.status = kTlsOk;
                break;
            }
            const int error = SSL_get_error(ssl_, done);
            if (error != SSL_ERROR_WANT_READ) {
                result.status = Fail(StatusOfError(error));
                break;
            }
            size_t length = 0;
            size_t missing = 0;
            const RecordCheck check = CheckRecord(input.subspan(consumed), length, missing);
            if (check == RecordCheck::Invalid) {
                result.status = Fail(kTlsIllegalMessage);
                break;
            }
            if (check == RecordCheck::Partial) {
                if (consumed == 0 && !input.empty()) {
                    // Nothing usable yet: the caller keeps its bytes and reads more.
                    result.status = kTlsIncompleteMessage;
                    result.restType = TlsRestType::Missing;
                    result.restSize = missing;
                    Drain(out_, result.output);
                    return result;
                }
                result.status = kTlsContinueNeeded;
                break;
            }
            BIO_write(in_, input.data() + consumed, static_cast<int>(length));
            consumed += length;
        }
        Drain(out_, result.output);
        if (!TlsFailed(result.status)) SetRest(result, input.size() - consumed);
        return result;
    }

    uint32_t QueryStreamSizes(TlsStreamSizes& sizes) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!established_) return kTlsInvalidHandle;
        const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl_);
        if (!cipher) return kTlsInternalError;
        const int nid = SSL_CIPHER_get_cipher_nid(cipher);
        sizes = TlsStreamSizes{};
        sizes.maximumMessage = kMaxPlaintext;
        sizes.buffers = 4;
        if (nid == NID_aes_128_gcm || nid == NID_aes_256_gcm) {
            // Header plus the explicit 8-byte nonce; the tag trails.
            sizes.header = kRecordHeader + 8;
            sizes.trailer = 16;
            sizes.blockSize = 16;
        } else if (nid == NID_chacha20_poly1305) {
            sizes.header = kRecordHeader;
            sizes.trailer = 16;
            sizes.blockSize = 1;
        } else {
            return kTlsInternalError;
        }
        return kTlsOk;
    }

    uint32_t Encrypt(std::span<const uint8_t> message, std::vector<uint8_t>& record) override {
        std::lock_guard<std::mutex> lock(mutex_);
        record.clear();
        if (failure_) return failure_;
        if (!established_) return kTlsInvalidHandle;
        if (message.empty() || message.size() > kMaxPlaintext) return kTlsEncryptFailure;
        // Whatever a failed read left behind (an alert) is not ours to send.
        std::vector<uint8_t> stale;
        Drain(out_, stale);
        ERR_clear_error();
        const int written = SSL_write(ssl_, message.data(), static_cast<int>(message.size()));
        if (written != static_cast<int>(message.size())) {
            Drain(out_, stale);
            return Fail(kTlsEncryptFailure);
        }
        Drain(out_, record);
        return kTlsOk;
    }

    uint32_t Decrypt(std::span<const uint8_t> input, std::vector<uint8_t>& plain, size_t& extra) override {
        std::lock_guard<std::mutex> lock(mutex_);
        extra = 0;
        if (failure_) return failure_;
        if (!established_) return kTlsInvalidHandle;
        size_t length = 0;
        size_t missing = 0;
        const RecordCheck check = CheckRecord(input, length, missing);
        if (check == RecordCheck::Invalid) return Fail(kTlsDecryptFailure);
        if (check == RecordCheck::Partial) return kTlsIncompleteMessage;
        const uint8_t type = input[0];
        // A handshake message now can only be a request for a new handshake,
        // which this engine never takes up.
        if (type == kHandshake) return Fail(kTlsRenegotiate);
        if (type != kApplicationData && type != kAlert) return Fail(kTlsDecryptFailure);
        BIO_write(in_, input.data(), static_cast<int>(length));
        extra = input.size() - length;
        uint8_t buffer[kMaxPlaintext];
        for (;;) {
            ERR_clear_error();
            const int read = SSL_read(ssl_, buffer, sizeof buffer);
            if (read > 0) {
                plain.insert(plain.end(), buffer, buffer + read);
                continue;
            }
            const int error = SSL_get_error(ssl_, read);
            if (error == SSL_ERROR_WANT_READ) return kTlsOk;
            if (error == SSL_ERROR_ZERO_RETURN) return Fail(kTlsContextExpired);
            return Fail(StatusOfError(error));
        }
    }

    uint32_t PeerCertificate(std::vector<uint8_t>& der) override {
        std::lock_guard<std::mutex> lock(mutex_);
        der.clear();
        X509* certificate = SSL_get0_peer_certificate(ssl_);
        if (!certificate) return kTlsNoCredentials;
        const int size = i2d_X509(certificate, nullptr);
        if (size <= 0) return kTlsInternalError;
        der.resize(static_cast<size_t>(size));
        uint8_t* cursor = der.data();
        if (i2d_X509(certificate, &cursor) != size) {
            der.clear();
            return kTlsInternalError;
        }
        return kTlsOk;
    }

    uint32_t CloseAlert(std::vector<uint8_t>& token) override {
        std::lock_guard<std::mutex> lock(mutex_);
        token.clear();
        if (!established_ || failure_ == kTlsRenegotiate) return kTlsInvalidHandle;
        ERR_clear_error();
        if (SSL_shutdown(ssl_) < 0) {
            std::vector<uint8_t> stale;
            Drain(out_, stale);
            return kTlsInternalError;
        }
        Drain(out_, token);
        return kTlsOk;
    }

private:
    // A failed context stays failed: OpenSSL's state is no longer usable.
    // The close alert and renegotiation statuses end the stream the same way.
    uint32_t Fail(uint32_t status) {
        failure_ = status;
        return status;
    }

    static void SetRest(TlsStepResult& result, size_t rest) {
        result.restType = rest > 0 ? TlsRestType::Extra : TlsRestType::Empty;
        result.restSize = rest;
    }

    std::mutex mutex_;
    SSL_CTX* credentials_;
    bool isServer_;
    SSL* ssl_ = nullptr;
    BIO* in_ = nullptr;
    BIO* out_ = nullptr;
    bool established_ = false;
    uint32_t failure_ = 0;
};

// TLS 1.2 and nothing else, no resumption, no renegotiation.
SSL_CTX* NewCredentials(bool isServer) {
    SSL_CTX* credentials = SSL_CTX_new(isServer ? TLS_server_method() : TLS_client_method());
    if (!credentials) return nullptr;
    const bool ok = SSL_CTX_set_min_proto_version(credentials, TLS1_2_VERSION) == 1 &&
                    SSL_CTX_set_max_proto_version(credentials, TLS1_2_VERSION) == 1 &&
                    SSL_CTX_set_cipher_list(credentials, kCipherList) == 1;
    if (!ok) {
        SSL_CTX_free(credentials);
        return nullptr;
    }
    SSL_CTX_set_options(credentials, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET | SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_session_cache_mode(credentials, SSL_SESS_CACHE_OFF);
    // No client certificate is asked for, and a client takes the server's
    // certificate as it comes.
    SSL_CTX_set_verify(credentials, SSL_VERIFY_NONE, nullptr);
    return credentials;
}

uint32_t MakeContext(SSL_CTX* credentials, bool isServer, std::string_view serverName,
                     std::unique_ptr<TlsContext>& context) {
    auto made = std::make_unique<OpenSslTlsContext>(credentials, isServer);
    if (!made->Open(serverName)) return kTlsInsufficientMemory;
    context = std::move(made);
    return kTlsOk;
}

class OpenSslTlsEngine final : public TlsEngine {
public:
    uint32_t AcquireServerCredentials(KeyHandle key, std::span<const uint8_t> certificateDer,
                                      std::unique_ptr<TlsContext>& context) override {
        context.reset();
        std::shared_ptr<EVP_PKEY> privateKey = linux_backend::OpenSslKeyOf(key);
        if (!privateKey) return kTlsNoCredentials;
        const uint8_t* cursor = certificateDer.data();
        X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(certificateDer.size()));
        if (!certificate) return kTlsUnknownCredentials;
        SSL_CTX* credentials = NewCredentials(true);
        if (!credentials) {
            X509_free(certificate);
            return kTlsInsufficientMemory;
        }
        const bool usable = SSL_CTX_use_certificate(credentials, certificate) == 1 &&
                            SSL_CTX_use_PrivateKey(credentials, privateKey.get()) == 1 &&
                            SSL_CTX_check_private_key(credentials) == 1;
        X509_free(certificate);
        ERR_clear_error();
        if (!usable) {
            SSL_CTX_free(credentials);
            return kTlsUnknownCredentials;
        }
        return MakeContext(credentials, true, {}, context);
    }

    uint32_t AcquireClientCredentials(std::string_view serverName, std::unique_ptr<TlsContext>& context) override {
        context.reset();
        SSL_CTX* credentials = NewCredentials(false);
        if (!credentials) return kTlsInsufficientMemory;
        return MakeContext(credentials, false, serverName, context);
    }
};

}  // namespace

template <>
TlsEngine& MachineService<TlsEngine>() {
    static OpenSslTlsEngine engine;
    return engine;
}

}  // namespace ksv::platform
