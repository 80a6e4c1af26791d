#include "platform/tls_engine.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/status_codes.h"
#include "tests/support/tls_engine_pair.h"

namespace ksv::platform {
namespace {

using namespace sec;
using test::EncryptRecord;

std::vector<uint8_t> Bytes(const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); }

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class TlsEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        credentials = test::MakeServerCertificate();
        server = test::NewServerContext(*credentials);
        client = test::NewClientContext();
    }

    void Handshake() { test::RunMemoryHandshake(*client, *server); }

    // Decrypts one record that must decrypt whole.
    std::vector<uint8_t> DecryptAll(TlsContext& receiver, const std::vector<uint8_t>& record) {
        std::vector<uint8_t> plain;
        size_t extra = 99;
        EXPECT_EQ(receiver.Decrypt(record, plain, extra), kTlsOk);
        EXPECT_EQ(extra, 0u);
        return plain;
    }

    std::unique_ptr<test::ServerCertificate> credentials;
    std::unique_ptr<TlsContext> server;
    std::unique_ptr<TlsContext> client;
};

TEST_F(TlsEngineTest, HandshakeGivesTls12RecordsAndThePresentedCertificate) {
    Handshake();
    TlsStreamSizes sizes;
    ASSERT_EQ(server->QueryStreamSizes(sizes), kTlsOk);
    EXPECT_EQ(sizes.maximumMessage, 16384u);
    EXPECT_GT(sizes.trailer, 0u);
    TlsStreamSizes clientSizes;
    ASSERT_EQ(client->QueryStreamSizes(clientSizes), kTlsOk);
    EXPECT_EQ(clientSizes.header, sizes.header);

    std::vector<uint8_t> presented;
    ASSERT_EQ(client->PeerCertificate(presented), kTlsOk);
    EXPECT_EQ(presented, credentials->certificate->der);
    // The server asks for no client certificate.
    EXPECT_EQ(server->PeerCertificate(presented), kTlsNoCredentials);

    for (size_t size : {size_t{1}, size_t{100}, size_t{16383}, size_t{16384}}) {
        const std::vector<uint8_t> message(size, static_cast<uint8_t>(size));
        const std::vector<uint8_t> record = EncryptRecord(*server, message);
        ASSERT_EQ(record.size(), sizes.header + size + sizes.trailer) << size;
        EXPECT_EQ(record[0], 23);  // application data
        EXPECT_EQ(record[1], 3);
        EXPECT_EQ(record[2], 3);  // TLS 1.2
        EXPECT_EQ(DecryptAll(*client, record), message);
        EXPECT_EQ(DecryptAll(*server, EncryptRecord(*client, message)), message);
    }
    std::vector<uint8_t> tooLarge;
    EXPECT_EQ(server->Encrypt(std::vector<uint8_t>(16385, 1), tooLarge), kTlsEncryptFailure);
}

TEST_F(TlsEngineTest, LastServerFlightTogetherWithTheFirstRecordLeavesTheRecordOver) {
    const std::vector<uint8_t> lastFlight = test::RunMemoryHandshake(*client, *server, true);
    const std::vector<uint8_t> record = EncryptRecord(*server, Bytes("binding"));
    const std::vector<uint8_t> both = Concat(lastFlight, record);
    const TlsStepResult step = client->HandshakeStep(both);
    ASSERT_EQ(step.status, kTlsOk);
    EXPECT_TRUE(step.output.empty());
    EXPECT_EQ(step.restType, TlsRestType::Extra);
    ASSERT_EQ(step.restSize, record.size());
    EXPECT_EQ(DecryptAll(*client, std::vector<uint8_t>(both.end() - static_cast<long>(step.restSize), both.end())),
              Bytes("binding"));
}

TEST_F(TlsEngineTest, PartialHandshakeRecordConsumesNothingUntilItIsWhole) {
    const TlsStepResult hello = client->HandshakeStep({});
    ASSERT_EQ(hello.status, kTlsContinueNeeded);
    ASSERT_GT(hello.output.size(), 10u);
    for (size_t cut : {size_t{1}, size_t{4}, size_t{5}, hello.output.size() - 1}) {
        const std::vector<uint8_t> part(hello.output.begin(), hello.output.begin() + static_cast<long>(cut));
        const TlsStepResult step = server->HandshakeStep(part);
        EXPECT_EQ(step.status, kTlsIncompleteMessage) << cut;
        EXPECT_EQ(step.restType, TlsRestType::Missing) << cut;
        EXPECT_TRUE(step.output.empty()) << cut;
    }
    const TlsStepResult whole = server->HandshakeStep(hello.output);
    EXPECT_EQ(whole.status, kTlsContinueNeeded);
    EXPECT_FALSE(whole.output.empty());
}

TEST_F(TlsEngineTest, DecryptTakesOneRecordAndReportsTheRest) {
    Handshake();
    const std::vector<uint8_t> first = EncryptRecord(*server, Bytes("first"));
    const std::vector<uint8_t> second = EncryptRecord(*server, Bytes("second"));
    const std::vector<uint8_t> both = Concat(first, second);

    std::vector<uint8_t> plain;
    size_t extra = 0;
    const std::vector<uint8_t> cut(first.begin(), first.end() - 1);
    EXPECT_EQ(client->Decrypt(cut, plain, extra), kTlsIncompleteMessage);
    EXPECT_TRUE(plain.empty());

    ASSERT_EQ(client->Decrypt(both, plain, extra), kTlsOk);
    EXPECT_EQ(plain, Bytes("first"));
    ASSERT_EQ(extra, second.size());
    EXPECT_EQ(client->Decrypt(second, plain, extra), kTlsOk);
    EXPECT_EQ(plain, Bytes("firstsecond"));
}

struct StreamEnd {
    const char* name;
    uint32_t expected;
};

class TlsEngineStreamEndTest : public TlsEngineTest, public ::testing::WithParamInterface<StreamEnd> {};

// Each way a record stream can end for the reader, and that it stays ended.
TEST_P(TlsEngineStreamEndTest, EndsTheStreamForGood) {
    Handshake();
    const std::string name = GetParam().name;
    // A genuine record, made while the server can still write.
    const std::vector<uint8_t> later = EncryptRecord(*server, Bytes("later"));
    std::vector<uint8_t> input;
    if (name == "close alert") {
        // In order: the record first, then the alert.
        EXPECT_EQ(DecryptAll(*client, later), Bytes("later"));
        ASSERT_EQ(server->CloseAlert(input), kTlsOk);
        ASSERT_FALSE(input.empty());
        EXPECT_EQ(input[0], 21);
    } else if (name == "tampered record") {
        input = EncryptRecord(*server, Bytes("payload"));
        input[input.size() - 3] ^= 0x40;
    } else if (name == "renegotiation request") {
        // A handshake record after the handshake: a HelloRequest in the clear.
        input = {22, 3, 3, 0, 4, 0, 0, 0, 0};
    } else if (name == "not a record") {
        input = {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P'};
    } else if (name == "oversized record") {
        input = {23, 3, 3, 0xFF, 0xFF};
    }
    std::vector<uint8_t> plain;
    size_t extra = 0;
    EXPECT_EQ(client->Decrypt(input, plain, extra), GetParam().expected);
    EXPECT_TRUE(plain.empty());
    // Nothing decrypts afterwards, not even a genuine record.
    EXPECT_NE(client->Decrypt(later, plain, extra), kTlsOk);
    EXPECT_TRUE(plain.empty());
}

INSTANTIATE_TEST_SUITE_P(Ends, TlsEngineStreamEndTest,
                         ::testing::Values(StreamEnd{"close alert", kTlsContextExpired},
                                           StreamEnd{"tampered record", kTlsDecryptFailure},
                                           StreamEnd{"renegotiation request", kTlsRenegotiate},
                                           StreamEnd{"not a record", kTlsDecryptFailure},
                                           StreamEnd{"oversized record", kTlsDecryptFailure}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 if (c == ' ') c = '_';
                             }
                             return name;
                         });

TEST_F(TlsEngineTest, NothingButRecordsBeforeTheHandshakeEnds) {
    std::vector<uint8_t> out;
    size_t extra = 0;
    TlsStreamSizes sizes;
    EXPECT_EQ(server->QueryStreamSizes(sizes), kTlsInvalidHandle);
    EXPECT_EQ(server->Encrypt(Bytes("x"), out), kTlsInvalidHandle);
    EXPECT_EQ(server->Decrypt(Bytes("x"), out, extra), kTlsInvalidHandle);
    EXPECT_EQ(server->CloseAlert(out), kTlsInvalidHandle);
    const TlsStepResult garbage = server->HandshakeStep(Bytes("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(garbage.status, kTlsIllegalMessage);
}

// A client that offers only one other protocol version, made with OpenSSL
// directly; the ClientHello it would send.
std::vector<uint8_t> ClientHelloOfVersion(int version) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(context, version);
    SSL_CTX_set_max_proto_version(context, version);
    // Old versions sit above the default security level.
    SSL_CTX_set_security_level(context, 0);
    SSL* ssl = SSL_new(context);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, in, out);
    SSL_set_connect_state(ssl);
    SSL_do_handshake(ssl);
    std::vector<uint8_t> hello(BIO_ctrl_pending(out));
    if (!hello.empty()) BIO_read(out, hello.data(), static_cast<int>(hello.size()));
    SSL_free(ssl);
    SSL_CTX_free(context);
    ERR_clear_error();
    return hello;
}

TEST_F(TlsEngineTest, ServerRefusesEveryVersionButTls12WithAnAlert) {
    for (int version : {TLS1_3_VERSION, TLS1_1_VERSION}) {
        auto refusing = test::NewServerContext(*credentials);
        const std::vector<uint8_t> hello = ClientHelloOfVersion(version);
        ASSERT_FALSE(hello.empty()) << version;
        const TlsStepResult step = refusing->HandshakeStep(hello);
        EXPECT_EQ(step.status, kTlsAlgorithmMismatch) << version;
        ASSERT_FALSE(step.output.empty()) << version;
        EXPECT_EQ(step.output[0], 21) << version;  // an alert for the peer
    }
}

TEST_F(TlsEngineTest, ServerCredentialsNeedAKnownKeyAndAParsableCertificate) {
    std::unique_ptr<TlsContext> context;
    EXPECT_EQ(GetTlsEngine().AcquireServerCredentials(0, credentials->certificate->der, context), kTlsNoCredentials);
    EXPECT_EQ(context, nullptr);
    const std::vector<uint8_t> broken(credentials->certificate->der.begin(), credentials->certificate->der.begin() + 20);
    EXPECT_EQ(GetTlsEngine().AcquireServerCredentials(credentials->key.key, broken, context), kTlsUnknownCredentials);
    // A certificate made for another key does not go with this one.
    auto other = test::MakeServerCertificate();
    EXPECT_EQ(GetTlsEngine().AcquireServerCredentials(credentials->key.key, other->certificate->der, context),
              kTlsUnknownCredentials);
}

}  // namespace
}  // namespace ksv::platform
