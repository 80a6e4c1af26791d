// The TLS engine on Windows: SSPI with the Schannel package, restricted to
// TLS 1.2. The caller moves the bytes between the socket and the context;
// every call here works on memory only, under one lock per context, so that
// one thread may encrypt while another decrypts.
#define SECURITY_WIN32
#include <windows.h>

#include <wincrypt.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>

#include <cstring>
#include <mutex>
#include <string>

#include "platform/machine_services.h"
#include "platform/status_codes.h"
#include "platform/text.h"
#include "platform/tls_engine.h"
#include "platform/windows/key_name_windows.h"

namespace ksv::platform {
namespace {

using namespace sec;

constexpr ULONG kServerRequirements =
    ASC_REQ_REPLAY_DETECT | ASC_REQ_SEQUENCE_DETECT | ASC_REQ_CONFIDENTIALITY | ASC_REQ_ALLOCATE_MEMORY | ASC_REQ_STREAM;
constexpr ULONG kClientRequirements =
    ISC_REQ_REPLAY_DETECT | ISC_REQ_SEQUENCE_DETECT | ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;
// The step after a close request asks for nothing but the alert.
constexpr ULONG kServerCloseRequirements = ASC_REQ_ALLOCATE_MEMORY | ASC_REQ_STREAM;
constexpr ULONG kClientCloseRequirements = ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;

uint32_t StatusOf(SECURITY_STATUS status) { return static_cast<uint32_t>(status); }

bool ContextCreated(SECURITY_STATUS status) {
    return status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED || status == SEC_I_COMPLETE_NEEDED ||
           status == SEC_I_COMPLETE_AND_CONTINUE;
}

// Moves a token that the package allocated into bytes and frees it.
void TakeToken(SecBuffer& buffer, std::vector<uint8_t>& bytes) {
    if (buffer.pvBuffer) {
        const uint8_t* data = static_cast<const uint8_t*>(buffer.pvBuffer);
        bytes.assign(data, data + buffer.cbBuffer);
        FreeContextBuffer(buffer.pvBuffer);
    }
    buffer.pvBuffer = nullptr;
    buffer.cbBuffer = 0;
}

class SchannelTlsContext final : public TlsContext {
public:
    SchannelTlsContext(CredHandle credentials, bool isServer, std::wstring targetName, PCCERT_CONTEXT certificate)
        : credentials_(credentials), isServer_(isServer), targetName_(std::move(targetName)),
          certificate_(certificate) {}

    ~SchannelTlsContext() override {
        if (haveContext_) DeleteSecurityContext(&context_);
        FreeCredentialsHandle(&credentials_);
        if (certificate_) CertFreeCertificateContext(certificate_);
    }

    TlsStepResult HandshakeStep(std::span<const uint8_t> input) override {
        std::lock_guard<std::mutex> lock(mutex_);
        TlsStepResult result;
        if (established_) {
            result.status = kTlsOk;
            SetRest(result, input.empty() ? TlsRestType::Empty : TlsRestType::Extra, input.size());
            return result;
        }
        // The package may work on its input in place.
        scratch_.assign(input.begin(), input.end());
        SecBuffer in[2] = {{static_cast<ULONG>(scratch_.size()), SECBUFFER_TOKEN, scratch_.data()},
                           {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
        SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, out};
        ULONG attributes = 0;
        SECURITY_STATUS status = SEC_E_OK;
        CtxtHandle* existing = haveContext_ ? &context_ : nullptr;
        if (isServer_) {
            status = AcceptSecurityContext(&credentials_, existing, &inDesc, kServerRequirements, 0, &context_,
                                           &outDesc, &attributes, nullptr);
        } else {
            // The client's first step has no input and makes the ClientHello.
            const bool first = !haveContext_ && input.empty();
            status = InitializeSecurityContextW(&credentials_, existing, targetName_.data(), kClientRequirements, 0, 0,
                                                first ? nullptr : &inDesc, 0, &context_, &outDesc, &attributes,
                                                nullptr);
        }
        if (ContextCreated(status)) haveContext_ = true;
        if (status == SEC_E_OK) established_ = true;
        TakeToken(out[0], result.output);
        result.status = StatusOf(status);
        if (in[1].BufferType == SECBUFFER_EXTRA) {
            SetRest(result, TlsRestType::Extra, in[1].cbBuffer);
        } else if (in[1].BufferType == SECBUFFER_MISSING) {
            SetRest(result, TlsRestType::Missing, in[1].cbBuffer);
        }
        return result;
    }

    uint32_t QueryStreamSizes(TlsStreamSizes& sizes) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const SECURITY_STATUS status = QuerySizesLocked();
        if (status == SEC_E_OK) {
            sizes.header = streamSizes_.cbHeader;
            sizes.trailer = streamSizes_.cbTrailer;
            sizes.maximumMessage = streamSizes_.cbMaximumMessage;
            sizes.buffers = streamSizes_.cBuffers;
            sizes.blockSize = streamSizes_.cbBlockSize;
        }
        return StatusOf(status);
    }

    uint32_t Encrypt(std::span<const uint8_t> message, std::vector<uint8_t>& record) override {
        std::lock_guard<std::mutex> lock(mutex_);
        record.clear();
        const SECURITY_STATUS sizesStatus = QuerySizesLocked();
        if (sizesStatus != SEC_E_OK) return StatusOf(sizesStatus);
        if (message.empty() || message.size() > streamSizes_.cbMaximumMessage) return kTlsEncryptFailure;
        const ULONG header = streamSizes_.cbHeader;
        const ULONG trailer = streamSizes_.cbTrailer;
        const ULONG length = static_cast<ULONG>(message.size());
        record.assign(header + length + trailer, 0);
        std::memcpy(record.data() + header, message.data(), length);
        SecBuffer buffers[4] = {{header, SECBUFFER_STREAM_HEADER, record.data()},
                                {length, SECBUFFER_DATA, record.data() + header},
                                {trailer, SECBUFFER_STREAM_TRAILER, record.data() + header + length},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = EncryptMessage(&context_, 0, &desc, 0);
        if (status != SEC_E_OK) {
            record.clear();
            return StatusOf(status);
        }
        // Header, data and trailer lie one after the other; a trailer may
        // come out shorter than its largest size.
        record.resize(static_cast<size_t>(buffers[0].cbBuffer) + buffers[1].cbBuffer + buffers[2].cbBuffer);
        return kTlsOk;
    }

    uint32_t Decrypt(std::span<const uint8_t> input, std::vector<uint8_t>& plain, size_t& extra) override {
        std::lock_guard<std::mutex> lock(mutex_);
        extra = 0;
        if (!established_) return kTlsInvalidHandle;
        if (input.empty()) return kTlsIncompleteMessage;
        // Decryption happens in place.
        scratch_.assign(input.begin(), input.end());
        SecBuffer buffers[4] = {{static_cast<ULONG>(scratch_.size()), SECBUFFER_DATA, scratch_.data()},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = DecryptMessage(&context_, &desc, 0, nullptr);
        if (status != SEC_E_OK) return StatusOf(status);
        for (const SecBuffer& buffer : buffers) {
            if (buffer.BufferType == SECBUFFER_DATA && buffer.pvBuffer) {
                const uint8_t* data = static_cast<const uint8_t*>(buffer.pvBuffer);
                plain.insert(plain.end(), data, data + buffer.cbBuffer);
            } else if (buffer.BufferType == SECBUFFER_EXTRA) {
                extra = buffer.cbBuffer;
            }
        }
        return kTlsOk;
    }

    uint32_t PeerCertificate(std::vector<uint8_t>& der) override {
        std::lock_guard<std::mutex> lock(mutex_);
        der.clear();
        if (!haveContext_) return kTlsInvalidHandle;
        PCCERT_CONTEXT peer = nullptr;
        const SECURITY_STATUS status = QueryContextAttributesW(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &peer);
        if (status != SEC_E_OK) return StatusOf(status);
        if (!peer) return kTlsNoCredentials;
        der.assign(peer->pbCertEncoded, peer->pbCertEncoded + peer->cbCertEncoded);
        CertFreeCertificateContext(peer);
        return kTlsOk;
    }

    uint32_t CloseAlert(std::vector<uint8_t>& token) override {
        std::lock_guard<std::mutex> lock(mutex_);
        token.clear();
        if (!haveContext_) return kTlsInvalidHandle;
        DWORD request = SCHANNEL_SHUTDOWN;
        SecBuffer control[1] = {{sizeof request, SECBUFFER_TOKEN, &request}};
        SecBufferDesc controlDesc{SECBUFFER_VERSION, 1, control};
        SECURITY_STATUS status = ApplyControlToken(&context_, &controlDesc);
        if (status != SEC_E_OK) return StatusOf(status);
        SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, out};
        ULONG attributes = 0;
        if (isServer_) {
            status = AcceptSecurityContext(&credentials_, &context_, nullptr, kServerCloseRequirements, 0, nullptr,
                                           &outDesc, &attributes, nullptr);
        } else {
            status = InitializeSecurityContextW(&credentials_, &context_, targetName_.data(), kClientCloseRequirements,
                                                0, 0, nullptr, 0, nullptr, &outDesc, &attributes, nullptr);
        }
        TakeToken(out[0], token);
        if (TlsFailed(StatusOf(status))) {
            token.clear();
            return StatusOf(status);
        }
        return kTlsOk;
    }

private:
    static void SetRest(TlsStepResult& result, TlsRestType type, size_t size) {
        result.restType = type;
        result.restSize = size;
    }

    SECURITY_STATUS QuerySizesLocked() {
        if (!established_) return SEC_E_INVALID_HANDLE;
        if (streamSizes_.cbMaximumMessage != 0) return SEC_E_OK;
        return QueryContextAttributesW(&context_, SECPKG_ATTR_STREAM_SIZES, &streamSizes_);
    }

    std::mutex mutex_;
    CredHandle credentials_;
    CtxtHandle context_{};
    bool haveContext_ = false;
    bool established_ = false;
    bool isServer_;
    std::wstring targetName_;
    // The server's own certificate, kept for as long as its credentials.
    PCCERT_CONTEXT certificate_;
    SecPkgContext_StreamSizes streamSizes_{};
    std::vector<uint8_t> scratch_;
};

// Credentials for TLS 1.2 alone.
SECURITY_STATUS AcquireCredentials(bool isServer, PCCERT_CONTEXT certificate, CredHandle& credentials) {
    SCHANNEL_CRED settings{};
    settings.dwVersion = SCHANNEL_CRED_VERSION;
    if (isServer) {
        settings.cCreds = 1;
        settings.paCred = &certificate;
        settings.grbitEnabledProtocols = SP_PROT_TLS1_2_SERVER;
    } else {
        // No client certificate, and the server's certificate is not
        // validated here: the caller authenticates the server by other means.
        settings.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
        settings.dwFlags = SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_MANUAL_CRED_VALIDATION;
    }
    TimeStamp expiry{};
    return AcquireCredentialsHandleW(nullptr, const_cast<SEC_WCHAR*>(UNISP_NAME_W),
                                     isServer ? SECPKG_CRED_INBOUND : SECPKG_CRED_OUTBOUND, nullptr, &settings,
                                     nullptr, nullptr, &credentials, &expiry);
}

class SchannelTlsEngine final : public TlsEngine {
public:
    uint32_t AcquireServerCredentials(KeyHandle key, std::span<const uint8_t> certificateDer,
                                      std::unique_ptr<TlsContext>& context) override {
        context.reset();
        // The package reaches the private key by its name in the store.
        std::wstring keyName = windows_backend::StoredKeyName(key);
        if (keyName.empty()) return kTlsNoCredentials;
        PCCERT_CONTEXT certificate =
            CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, certificateDer.data(),
                                         static_cast<DWORD>(certificateDer.size()));
        if (!certificate) return kTlsUnknownCredentials;
        CRYPT_KEY_PROV_INFO provider{};
        provider.pwszContainerName = keyName.data();
        provider.pwszProvName = const_cast<LPWSTR>(MS_KEY_STORAGE_PROVIDER);
        if (!CertSetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, 0, &provider)) {
            CertFreeCertificateContext(certificate);
            return kTlsUnknownCredentials;
        }
        CredHandle credentials{};
        const SECURITY_STATUS status = AcquireCredentials(true, certificate, credentials);
        if (status != SEC_E_OK) {
            CertFreeCertificateContext(certificate);
            return StatusOf(status);
        }
        context = std::make_unique<SchannelTlsContext>(credentials, true, std::wstring(), certificate);
        return kTlsOk;
    }

    uint32_t AcquireClientCredentials(std::string_view serverName, std::unique_ptr<TlsContext>& context) override {
        context.reset();
        CredHandle credentials{};
        const SECURITY_STATUS status = AcquireCredentials(false, nullptr, credentials);
        if (status != SEC_E_OK) return StatusOf(status);
        context = std::make_unique<SchannelTlsContext>(credentials, false, Utf8ToUtf16(serverName), nullptr);
        return kTlsOk;
    }
};

}  // namespace

template <>
TlsEngine& MachineService<TlsEngine>() {
    static SchannelTlsEngine engine;
    return engine;
}

}  // namespace ksv::platform
