#include "transport/schannel_channel.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "platform/sim/sim_key_storage.h"
#include "platform/sim/sim_tls_engine.h"
#include "platform/status_codes.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/suite_identity.h"
#include "tests/support/temp_directory.h"
#include "transport/send_all.h"
#include "transport/tls_trace.h"
#include "tests/transport/transport_test_helpers.h"

namespace ksv::agent {
namespace {

using test::CheckPatternPayload;
using test::PatternPayload;

// The machine's sockets, with every receive cut to a few bytes so that each
// TLS record arrives in many pieces.
class TricklingSockets final : public platform::Sockets {
public:
    explicit TricklingSockets(size_t cap) : inner(platform::GetSockets()), cap(cap) {
        platform::InstallSockets(this);
    }
    ~TricklingSockets() override { platform::InstallSockets(nullptr); }

    bool Startup(int32_t& code) override { return inner.Startup(code); }
    void Cleanup() override { inner.Cleanup(); }
    platform::SocketHandle OpenStream(platform::AddressFamily family) override { return inner.OpenStream(family); }
    bool SetOption(platform::SocketHandle s, platform::SocketOption option, int value) override {
        return inner.SetOption(s, option, value);
    }
    bool Bind(platform::SocketHandle s, const platform::SocketAddress& a) override { return inner.Bind(s, a); }
    bool Listen(platform::SocketHandle s, int backlog) override { return inner.Listen(s, backlog); }
    platform::SocketHandle Accept(platform::SocketHandle s) override { return inner.Accept(s); }
    bool Resolve(const std::string& host, const std::string& service,
                 std::vector<platform::SocketAddress>& addresses) override {
        return inner.Resolve(host, service, addresses);
    }
    bool Connect(platform::SocketHandle s, const platform::SocketAddress& a) override { return inner.Connect(s, a); }
    int64_t Send(platform::SocketHandle s, const uint8_t* data, size_t size) override {
        return inner.Send(s, data, size);
    }
    int64_t Receive(platform::SocketHandle s, uint8_t* data, size_t size) override {
        return inner.Receive(s, data, std::min(size, cap));
    }
    bool Shutdown(platform::SocketHandle s, platform::ShutdownDirection d) override { return inner.Shutdown(s, d); }
    bool Close(platform::SocketHandle s) override { return inner.Close(s); }
    bool PeerAddress(platform::SocketHandle s, platform::SocketAddress& a) override { return inner.PeerAddress(s, a); }
    bool LocalAddress(platform::SocketHandle s, platform::SocketAddress& a) override {
        return inner.LocalAddress(s, a);
    }
    int32_t LastError() override { return inner.LastError(); }

private:
    platform::Sockets& inner;
    size_t cap;
};

class SchannelChannelTest : public test::SuiteIdentityTest {
protected:
    // Both handshakes over the loopback pair: server on second, client on first.
    void Connect() {
        std::thread serverSide([&] { server = CreateServerChannel(pair.second, identity, serverError); });
        client = CreateClientChannel(pair.first, identity->deviceId, false, clientError);
        serverSide.join();
        ASSERT_NE(server, nullptr) << serverError;
        ASSERT_NE(client, nullptr) << clientError;
    }


    test::LoopbackPair pair;
    std::unique_ptr<SecureChannel> server;
    std::unique_ptr<SecureChannel> client;
    std::string serverError;
    std::string clientError;
};


// Payload sizes around every record boundary, and a sweep through all the
// sizes a single record can take.
std::vector<size_t> PayloadSizes() {
    std::vector<size_t> sizes = {1, 2, 5, 13, 16383, 16384, 16385, 2 * 16384, 3 * 16384 + 1, 1048576 + 3};
    for (size_t size = 3; size < 16384; size += 97) sizes.push_back(size);
    return sizes;
}

void SendAllSizes(SecureChannel& channel, uint32_t seed, const std::vector<size_t>& sizes, bool& ok) {
    ok = true;
    for (size_t size : sizes) ok = ok && channel.Send(PatternPayload(seed + static_cast<uint32_t>(size), size).data(), size);
}

void ReceiveAllSizes(SecureChannel& channel, uint32_t seed, const std::vector<size_t>& sizes, bool& ok) {
    ok = true;
    for (size_t size : sizes) {
        std::vector<uint8_t> received(size);
        ok = ok && channel.Receive(received.data(), size) &&
             CheckPatternPayload(seed + static_cast<uint32_t>(size), size, received);
    }
}

// Both directions at once: each side encrypts on one thread while it
// decrypts on another.
void ExchangeBothWays(SecureChannel& server, SecureChannel& client, const std::vector<size_t>& sizes) {
    bool serverSent = false, clientSent = false, serverGot = false, clientGot = false;
    std::thread a(SendAllSizes, std::ref(server), 1000u, std::cref(sizes), std::ref(serverSent));
    std::thread b(SendAllSizes, std::ref(client), 2000u, std::cref(sizes), std::ref(clientSent));
    std::thread c(ReceiveAllSizes, std::ref(server), 2000u, std::cref(sizes), std::ref(serverGot));
    ReceiveAllSizes(client, 1000u, sizes, clientGot);
    a.join();
    b.join();
    c.join();
    EXPECT_TRUE(serverSent);
    EXPECT_TRUE(clientSent);
    EXPECT_TRUE(serverGot);
    EXPECT_TRUE(clientGot);
}

TEST_F(SchannelChannelTest, HandshakeThenPayloadsOfEverySizeBothWaysWithoutTrace) {
    ASSERT_FALSE(TlsTraceEnabled.load());
    testing::internal::CaptureStdout();
    Connect();
    if (server && client) ExchangeBothWays(*server, *client, PayloadSizes());
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->PeerId(), identity->deviceId);
    EXPECT_EQ(server->PeerId(), "");
    EXPECT_EQ(log.find("[tls:"), std::string::npos) << log;
}

TEST_F(SchannelChannelTest, RecordsArriveInPiecesAndAreAssembled) {
    TricklingSockets trickling(7);
    Connect();
    ASSERT_NE(client, nullptr);
    ExchangeBothWays(*server, *client, {1, 100, 16384, 20000});
}

TEST_F(SchannelChannelTest, EachChunkOfTheMaximumMessageSizeIsOneRecord) {
    Connect();
    ASSERT_NE(client, nullptr);
    const size_t size = 3 * 16384 + 1;
    std::vector<uint8_t> payload = PatternPayload(7, size);
    auto sent = std::async(std::launch::async, [&] { return server->Send(payload.data(), payload.size()); });
    // Read the ciphertext as it travels, record by record.
    platform::Sockets& sockets = platform::GetSockets();
    std::vector<uint8_t> wire;
    std::vector<size_t> bodies;
    size_t at = 0;
    while (bodies.size() < 4) {
        uint8_t buffer[4096];
        const int64_t got = sockets.Receive(pair.first, buffer, sizeof buffer);
        if (got <= 0) {
            if (got < 0 && sockets.LastError() == platform::wsa::kTimedOut) continue;
            break;
        }
        wire.insert(wire.end(), buffer, buffer + got);
        while (wire.size() - at >= 5) {
            const size_t body = (size_t{wire[at + 3]} << 8) | wire[at + 4];
            if (wire.size() - at < 5 + body) break;
            EXPECT_EQ(wire[at], 23);
            bodies.push_back(body);
            at += 5 + body;
        }
    }
    ASSERT_TRUE(sent.get());
    ASSERT_EQ(bodies.size(), 4u);
    EXPECT_EQ(at, wire.size());
    EXPECT_EQ(bodies[0], bodies[1]);
    EXPECT_EQ(bodies[1], bodies[2]);
    // Same overhead per record: the last carries 1 byte where the others carry 16384.
    EXPECT_EQ(bodies[0] - bodies[3], 16383u);
}

TEST_F(SchannelChannelTest, InterruptEndsABlockedReceiveAndEveryLaterOne) {
    Connect();
    ASSERT_NE(client, nullptr);
    auto blocked = std::async(std::launch::async, [&] {
        uint8_t byte = 0;
        return server->Receive(&byte, 1);
    });
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
    const auto interrupted = std::chrono::steady_clock::now();
    server->Interrupt();
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_FALSE(blocked.get());
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::milliseconds(1500));
    // Bytes waiting on the socket change nothing.
    ASSERT_TRUE(client->Send(reinterpret_cast<const uint8_t*>("data"), 4));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    uint8_t bytes[4];
    EXPECT_FALSE(server->Receive(bytes, 4));
}

TEST_F(SchannelChannelTest, CloseAlertEndsThePeersStreamAfterWhatWasSent) {
    Connect();
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->Send(reinterpret_cast<const uint8_t*>("bye"), 3));
    client->Shutdown();
    uint8_t bytes[3];
    ASSERT_TRUE(server->Receive(bytes, 3));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 3), "bye");
    // The socket stays open: only the alert can end this receive.
    auto next = std::async(std::launch::async, [&] { return server->Receive(bytes, 1); });
    ASSERT_EQ(next.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_FALSE(next.get());
}

// Once the peer has ended the stream, by its close alert or by asking for a
// new handshake, nothing more can be sent: a send must say so rather than
// write nothing and report success.
TEST_F(SchannelChannelTest, SendFailsAfterThePeersCloseAlert) {
    Connect();
    ASSERT_NE(client, nullptr);
    client->Shutdown();
    uint8_t byte = 0;
    EXPECT_FALSE(server->Receive(&byte, 1));
    EXPECT_FALSE(server->Send(reinterpret_cast<const uint8_t*>("lost"), 4));
}

TEST_F(SchannelChannelTest, SendFailsAfterARenegotiationRequest) {
    Connect();
    ASSERT_NE(client, nullptr);
    // A handshake record once the tunnel is up asks for a new handshake,
    // whatever it holds.
    const uint8_t hello[] = {22, 3, 3, 0, 4, 1, 0, 0, 0};
    ASSERT_TRUE(SendAll(pair.first, hello, sizeof hello));
    uint8_t byte = 0;
    EXPECT_FALSE(server->Receive(&byte, 1));
    EXPECT_FALSE(server->Send(reinterpret_cast<const uint8_t*>("lost"), 4));
}

// What a client restricted to one other protocol version gets from the agent.
TEST_F(SchannelChannelTest, ServerRefusesATls13OnlyClient) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
    SSL* ssl = SSL_new(context);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, in, out);
    SSL_set_connect_state(ssl);
    SSL_do_handshake(ssl);
    std::vector<uint8_t> hello(BIO_ctrl_pending(out));
    BIO_read(out, hello.data(), static_cast<int>(hello.size()));

    std::thread serverSide([&] { server = CreateServerChannel(pair.second, identity, serverError); });
    ASSERT_TRUE(SendAll(pair.first, hello.data(), hello.size()));
    serverSide.join();
    EXPECT_EQ(server, nullptr);
    EXPECT_EQ(serverError, "AcceptSecurityContext failed (0x80090331)");
    // The client is told why: a fatal protocol_version alert.
    uint8_t alert[7] = {};
    size_t got = 0;
    while (got < sizeof alert) {
        const int64_t n = platform::GetSockets().Receive(pair.first, alert + got, sizeof alert - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ASSERT_EQ(got, sizeof alert);
    EXPECT_EQ(alert[0], 21);
    EXPECT_EQ(alert[5], 2);   // fatal
    EXPECT_EQ(alert[6], 70);  // protocol_version
    SSL_free(ssl);
    SSL_CTX_free(context);
    ERR_clear_error();
}

TEST_F(SchannelChannelTest, EveryTransportKeyLeavesTheStoreWithItsChannel) {
    platform::sim::SimKeyStorage storage;
    // A handshake that fails: the client goes away at once.
    std::thread serverSide([&] { server = CreateServerChannel(pair.first, identity, serverError); });
    pair.CloseSecond();
    serverSide.join();
    EXPECT_EQ(server, nullptr);
    EXPECT_EQ(serverError, "the peer closed during the TLS handshake");
    ASSERT_EQ(storage.CreatedNames().size(), 1u);
    EXPECT_EQ(storage.DeletedNames(), storage.CreatedNames());

    // A handshake that succeeds: the key lives as long as the channel.
    test::LoopbackPair second;
    std::thread secondServer([&] { server = CreateServerChannel(second.second, identity, serverError); });
    client = CreateClientChannel(second.first, identity->deviceId, false, clientError);
    secondServer.join();
    ASSERT_NE(server, nullptr) << serverError;
    ASSERT_EQ(storage.CreatedNames().size(), 2u);
    const std::wstring name = storage.CreatedNames()[1];
    EXPECT_EQ(name.size(), 51u);
    EXPECT_EQ(name.rfind(L"Kestrava-TLS-{", 0), 0u);
    EXPECT_NE(name, storage.CreatedNames()[0]);
    EXPECT_EQ(storage.DeletedNames().size(), 1u);
    server.reset();
    EXPECT_EQ(storage.DeletedNames(), storage.CreatedNames());
    EXPECT_EQ(storage.OpenKeyHandles(), 0u);
    EXPECT_EQ(storage.OpenProviderHandles(), 0u);
}

TEST_F(SchannelChannelTest, HandshakeFailuresNameTheirCause) {
    struct Case {
        const char* name;
        std::function<void(platform::sim::SimTlsEngine&, platform::sim::SimKeyStorage&)> fail;
        const char* serverError;
        const char* clientError;
    };
    using platform::sim::SimKeyStorage;
    using platform::sim::SimTlsEngine;
    const Case cases[] = {
        {"credentials", [](SimTlsEngine& engine, SimKeyStorage&) { engine.acquireFailure = 0x8009030E; },
         "AcquireCredentialsHandle failed (0x8009030E)", "AcquireCredentialsHandle failed (0x8009030E)"},
        {"stream sizes", [](SimTlsEngine& engine, SimKeyStorage&) { engine.streamSizesFailure = 0x80090301; },
         "QueryContextAttributes(STREAM_SIZES) failed (0x80090301)",
         "QueryContextAttributes(STREAM_SIZES) failed (0x80090301)"},
        {"transport key",
         [](SimTlsEngine&, SimKeyStorage& storage) {
             storage.SetFailure(SimKeyStorage::Operation::CreateKey, 0x80090020);
         },
         "NCryptCreatePersistedKey(transport) failed (0x80090020)", "the peer closed during the TLS handshake"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimTlsEngine engine;
        SimKeyStorage storage;
        c.fail(engine, storage);
        test::LoopbackPair sockets;
        std::unique_ptr<SecureChannel> failedServer;
        std::unique_ptr<SecureChannel> failedClient;
        std::string serverText;
        std::string clientText;
        std::thread clientSide(
            [&] { failedClient = CreateClientChannel(sockets.first, identity->deviceId, false, clientText); });
        failedServer = CreateServerChannel(sockets.second, identity, serverText);
        // What a connection would do with the failed side: close its socket.
        sockets.CloseSecond();
        clientSide.join();
        EXPECT_EQ(failedServer, nullptr);
        EXPECT_EQ(failedClient, nullptr);
        EXPECT_EQ(serverText, c.serverError);
        EXPECT_EQ(clientText, c.clientError);
        // Whatever the server got of the key store went back with its channel.
        EXPECT_EQ(storage.OpenKeyHandles(), 0u);
        EXPECT_EQ(storage.OpenProviderHandles(), 0u);
    }
}

TEST_F(SchannelChannelTest, FailedEncryptionFailsTheSendWithoutWritingAnything) {
    platform::sim::SimTlsEngine engine;
    Connect();
    ASSERT_NE(client, nullptr);
    engine.encryptFailure = 0x80090329;
    EXPECT_FALSE(server->Send(reinterpret_cast<const uint8_t*>("lost"), 4));
    engine.encryptFailure = 0;
    ASSERT_TRUE(server->Send(reinterpret_cast<const uint8_t*>("next"), 4));
    uint8_t bytes[4];
    ASSERT_TRUE(client->Receive(bytes, 4));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "next");
}

}  // namespace
}  // namespace ksv::agent
