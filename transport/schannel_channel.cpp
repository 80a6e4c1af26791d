// The TLS channel's logic over the platform's TLS engine, which OpenSSL
// carries here (platform/linux/tls_engine_linux.cpp). The channel owns the
// socket traffic: it reads and writes the bytes, and the engine only turns
// them into handshake steps and records.
#include "transport/schannel_channel.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "common/format_failure.h"
#include "common/logger.h"
#include "platform/certificates.h"
#include "platform/status_codes.h"
#include "platform/tls_engine.h"
#include "transport/device_binding.h"
#include "transport/send_all.h"
#include "transport/tls_trace.h"
#include "transport/transport_key.h"

namespace ksv::agent {
namespace {

using namespace platform::sec;

constexpr char kTargetName[] = "kestrava";
constexpr size_t kReadSize = 16384;
// Beyond this much buffered ciphertext the stream counts as broken.
constexpr size_t kMaxBufferedCipher = 0x40000;

// One read of up to 16384 bytes appended to buffer; the 250 ms receive
// time-out only makes it look at the stop flag.
bool RecvAppend(platform::SocketHandle socket, std::vector<uint8_t>& buffer, const std::atomic<bool>& stop) {
    if (stop.load()) return false;
    platform::Sockets& sockets = platform::GetSockets();
    const size_t start = buffer.size();
    buffer.resize(start + kReadSize);
    for (;;) {
        const int64_t received = sockets.Receive(socket, buffer.data() + start, kReadSize);
        if (received > 0) {
            buffer.resize(start + static_cast<size_t>(received));
            return true;
        }
        if (received == 0 || sockets.LastError() != platform::wsa::kTimedOut || stop.load()) {
            buffer.resize(start);
            return false;
        }
    }
}

// Keeps only the last count bytes of the buffer, moved to its front.
void KeepLast(std::vector<uint8_t>& buffer, size_t count) {
    count = std::min(count, buffer.size());
    buffer.erase(buffer.begin(), buffer.end() - static_cast<std::ptrdiff_t>(count));
}

// What a failed decryption says of the peer, for the log; empty for its
// orderly close alert.
std::string DecryptFault(uint32_t status) {
    switch (status) {
        case kTlsContextExpired:
            return {};
        case kTlsRenegotiate:
            return "the peer asked to renegotiate TLS, which is refused";
        case kTlsDecryptFailure:
        case kTlsMessageAltered:
            return "the peer sent a TLS record that is malformed or fails its integrity check";
        default:
            return FormatFailure("DecryptMessage", status);
    }
}

bool ContextCreated(uint32_t status) {
    return status == kTlsOk || (status >= kTlsContinueNeeded && status <= kTlsCompleteAndContinue);
}

class SchannelChannel final : public BindingChannel {
public:
    SchannelChannel(platform::SocketHandle socket, bool isServer) : socket(socket), isServer(isServer) {}

    ~SchannelChannel() override {
        // The context and credentials, then the certificate, then the key,
        // which leaves the key store here.
        context.reset();
        certificate.reset();
        transportKey = TransportKey();
    }

    bool Handshake(const DeviceIdentity* identity, const std::string& pin, bool allowUnpinned, std::string& error);

    bool Send(const uint8_t* data, size_t size) override;
    bool Receive(uint8_t* data, size_t size) override;
    void Shutdown() override;
    void Interrupt() override { stop.store(true); }
    std::string PeerId() override { return peerId; }
    std::string ReceiveFault() override { return receiveFault; }

    bool LocalCertificate(std::vector<uint8_t>& der) override {
        if (!certificate) return false;
        der = certificate->der;
        return true;
    }
    bool PresentedCertificate(std::vector<uint8_t>& der) override {
        return contextValid && context->PeerCertificate(der) == kTlsOk && !der.empty();
    }
    void SetPeerId(const std::string& deviceId) override { peerId = deviceId; }

private:
    const char* Role() const { return isServer ? "server" : "client"; }
    bool AcquireCredentials(const DeviceIdentity* identity, std::string& error);
    bool NegotiateTunnel(std::string& error);
    bool DecryptMore();

    platform::SocketHandle socket;
    bool isServer;
    // The engine's credentials and security context in one object.
    std::unique_ptr<platform::TlsContext> context;
    bool credentialsAcquired = false;
    bool contextValid = false;
    std::unique_ptr<platform::Certificate> certificate;
    platform::TlsStreamSizes streamSizes;
    // Reader side: ciphertext not yet consumed, and decrypted bytes from
    // plainPos on not yet returned.
    std::vector<uint8_t> cipherIn;
    std::vector<uint8_t> plainIn;
    size_t plainPos = 0;
    // Writer side: the record being written, reused from call to call.
    std::vector<uint8_t> record;
    std::string peerId;
    // Reader side: why the stream broke, when the peer broke it.
    std::string receiveFault;
    TransportKey transportKey;
    std::atomic<bool> stop{false};
};

bool SchannelChannel::AcquireCredentials(const DeviceIdentity* identity, std::string& error) {
    platform::TlsEngine& engine = platform::GetTlsEngine();
    uint32_t status = 0;
    if (isServer) {
        TlsTrace(Role(), "creating the transport key and certificate");
        if (!CreateTransportKey(transportKey, error)) return false;
        std::string certificateError;
        certificate = CreateSelfSignedCertificate(transportKey, identity->deviceId, certificateError);
        TlsTrace(Role(), "certificate %s", certificate ? "created" : certificateError.c_str());
        if (!certificate) {
            error = certificateError;
            return false;
        }
        status = engine.AcquireServerCredentials(transportKey.key, certificate->der, context);
    } else {
        status = engine.AcquireClientCredentials(kTargetName, context);
    }
    if (platform::TlsFailed(status) || !context) {
        context.reset();
        error = FormatFailure("AcquireCredentialsHandle", platform::TlsFailed(status) ? status : kTlsInternalError);
        return false;
    }
    credentialsAcquired = true;
    TlsTrace(Role(), "credentials acquired");
    return true;
}

bool SchannelChannel::NegotiateTunnel(std::string& error) {
    const char* peerClosed = "the peer closed during the TLS handshake";
    // The server reads first; the client's first step makes the ClientHello.
    bool firstClientStep = !isServer;
    for (;;) {
        if (!firstClientStep) {
            TlsTrace(Role(), "waiting for peer bytes (have %zu)", cipherIn.size());
            while (cipherIn.empty()) {
                if (!RecvAppend(socket, cipherIn, stop)) {
                    error = peerClosed;
                    return false;
                }
            }
        }
        const platform::TlsStepResult step =
            context->HandshakeStep(firstClientStep ? std::span<const uint8_t>() : std::span<const uint8_t>(cipherIn));
        firstClientStep = false;
        TlsTrace(Role(), "step -> status=0x%08lX out=%lu in1type=%lu in1len=%lu", static_cast<unsigned long>(step.status),
                 static_cast<unsigned long>(step.output.size()), static_cast<unsigned long>(step.restType),
                 static_cast<unsigned long>(step.restSize));
        if (ContextCreated(step.status)) contextValid = true;
        if (!step.output.empty()) {
            TlsTrace(Role(), "sending %lu bytes", static_cast<unsigned long>(step.output.size()));
            if (!SendAll(socket, step.output.data(), step.output.size())) {
                error = "the peer closed while the TLS handshake was being sent";
                return false;
            }
        }
        if (step.restType == platform::TlsRestType::Extra && step.restSize > 0) {
            KeepLast(cipherIn, step.restSize);
        } else if (step.status == kTlsIncompleteMessage) {
            if (!RecvAppend(socket, cipherIn, stop)) {
                error = peerClosed;
                return false;
            }
            continue;
        } else {
            cipherIn.clear();
        }
        if (step.status == kTlsOk) return true;
        if (step.status == kTlsIncompleteMessage) {
            if (!RecvAppend(socket, cipherIn, stop)) {
                error = peerClosed;
                return false;
            }
            continue;
        }
        if (platform::TlsFailed(step.status)) {
            error = FormatFailure(isServer ? "AcceptSecurityContext" : "InitializeSecurityContext", step.status);
            return false;
        }
    }
}

bool SchannelChannel::Handshake(const DeviceIdentity* identity, const std::string& pin, bool allowUnpinned,
                                std::string& error) {
    TlsTrace(Role(), "handshake begin");
    if (!AcquireCredentials(identity, error)) return false;
    if (!NegotiateTunnel(error)) return false;
    const uint32_t status = context->QueryStreamSizes(streamSizes);
    TlsTrace(Role(), "stream sizes status=0x%08lX header=%lu max=%lu trailer=%lu", static_cast<unsigned long>(status),
             static_cast<unsigned long>(streamSizes.header), static_cast<unsigned long>(streamSizes.maximumMessage),
             static_cast<unsigned long>(streamSizes.trailer));
    if (status != kTlsOk || streamSizes.maximumMessage == 0) {
        streamSizes.maximumMessage = 0;
        error = FormatFailure("QueryContextAttributes(STREAM_SIZES)", status);
        return false;
    }
    TlsTrace(Role(), "tunnel established; exchanging the device binding");
    if (isServer) {
        if (!SendDeviceBinding(*this, *identity)) {
            error = "could not send the device binding";
            return false;
        }
    } else if (!VerifyDeviceBinding(*this, pin, allowUnpinned, error)) {
        return false;
    }
    TlsTrace(Role(), "handshake complete (peer=%s)", peerId.empty() ? "-" : peerId.c_str());
    return true;
}

bool SchannelChannel::Send(const uint8_t* data, size_t size) {
    if (streamSizes.maximumMessage == 0) {
        Logger::Instance().Write("WRN", "[tls] the stream sizes are unset; refusing to send");
        return false;
    }
    if (size == 0) return true;
    // Every chunk is one record, written as soon as it is encrypted.
    for (size_t offset = 0; offset < size;) {
        const size_t chunk = std::min<size_t>(size - offset, streamSizes.maximumMessage);
        TlsTrace(Role(), "encrypting %zu bytes", chunk);
        const uint32_t status = context->Encrypt(std::span<const uint8_t>(data + offset, chunk), record);
        // Only a record is a success: after the peer's close alert or its
        // request to renegotiate the context answers with an informational
        // status and nothing to write, and the bytes would be lost unnoticed.
        if (status != kTlsOk || record.empty()) {
            TlsTrace(Role(), "EncryptMessage failed 0x%08lX", static_cast<unsigned long>(status));
            return false;
        }
        TlsTrace(Role(), "writing %zu ciphertext bytes", record.size());
        if (!SendAll(socket, record.data(), record.size())) {
            TlsTrace(Role(), "RawSend failed");
            return false;
        }
        TlsTrace(Role(), "wrote %zu bytes", record.size());
        offset += chunk;
    }
    return true;
}

bool SchannelChannel::DecryptMore() {
    for (;;) {
        if (!cipherIn.empty()) {
            size_t extra = 0;
            const uint32_t status = context->Decrypt(cipherIn, plainIn, extra);
            if (status == kTlsOk) {
                if (extra > 0) {
                    KeepLast(cipherIn, extra);
                } else {
                    cipherIn.clear();
                }
                if (plainPos < plainIn.size()) return true;
                continue;
            }
            // The peer's close alert, a renegotiation request and every
            // failure end the stream; only a partial record reads on.
            if (status != kTlsIncompleteMessage) {
                receiveFault = DecryptFault(status);
                return false;
            }
        }
        if (cipherIn.size() > kMaxBufferedCipher) {
            receiveFault = "the peer sent more than " + std::to_string(kMaxBufferedCipher) +
                           " bytes of TLS data without a whole record";
            return false;
        }
        if (!RecvAppend(socket, cipherIn, stop)) return false;
    }
}

bool SchannelChannel::Receive(uint8_t* data, size_t size) {
    size_t copied = 0;
    while (copied < size) {
        if (plainPos == plainIn.size()) {
            plainIn.clear();
            plainPos = 0;
            if (!DecryptMore()) return false;
        }
        const size_t take = std::min(size - copied, plainIn.size() - plainPos);
        std::copy_n(plainIn.begin() + static_cast<std::ptrdiff_t>(plainPos), take, data + copied);
        plainPos += take;
        copied += take;
    }
    return true;
}

void SchannelChannel::Shutdown() {
    if (!contextValid) return;
    std::vector<uint8_t> token;
    if (context->CloseAlert(token) == kTlsOk && !token.empty()) SendAll(socket, token.data(), token.size());
}

}  // namespace

std::unique_ptr<SecureChannel> CreateServerChannel(platform::SocketHandle socket, const DeviceIdentity* identity,
                                                   std::string& error) {
    if (!identity) {
        error = "a TLS session needs a device identity to bind its certificate to";
        return nullptr;
    }
    auto channel = std::make_unique<SchannelChannel>(socket, true);
    if (!channel->Handshake(identity, std::string(), false, error)) return nullptr;
    return channel;
}

std::unique_ptr<SecureChannel> CreateClientChannel(platform::SocketHandle socket, const std::string& pin,
                                                   bool allowUnpinned, std::string& error) {
    auto channel = std::make_unique<SchannelChannel>(socket, false);
    if (!channel->Handshake(nullptr, pin, allowUnpinned, error)) return nullptr;
    return channel;
}

}  // namespace ksv::agent
