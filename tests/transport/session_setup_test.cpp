#include "transport/session_setup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "platform/sim/sim_sockets.h"
#include "platform/status_codes.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/suite_identity.h"
#include "tests/support/temp_directory.h"
#include "tests/transport/transport_test_helpers.h"
#include "transport/schannel_channel.h"
#include "transport/session_sockets.h"

namespace ksv::agent {
namespace {

using test::FrameBytes;
using test::FreeLoopbackPort;
using test::PatternPayload;

// AcceptSession on its own thread, as the agent's side.
class Acceptor {
public:
    Acceptor(uint16_t port, SessionSecurity security, bool loopbackOnly = true)
        : security_(std::move(security)),
          thread_([this, port, loopbackOnly] {
              connection = AcceptSession(port, loopbackOnly, security_, error);
              done.store(true);
          }) {}
    ~Acceptor() { Join(); }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }

    std::unique_ptr<Connection> connection;
    std::string error;
    std::atomic<bool> done{false};

private:
    SessionSecurity security_;
    std::thread thread_;
};

// The client side, trying again while the listener is not up yet.
std::unique_ptr<Connection> ConnectWhenListening(uint16_t port, const SessionSecurity& security, std::string& error) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        std::unique_ptr<Connection> connection = ConnectSession("127.0.0.1", port, security, error);
        if (connection || error.rfind("connect failed", 0) != 0) return connection;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}

// Frames that arrived, by channel, under a lock.
struct Inbox {
    std::mutex mutex;
    std::map<Channel, std::vector<std::vector<uint8_t>>> frames;
    FrameHandler Handler() {
        return [this](Channel channel, std::vector<uint8_t>&& payload) {
            std::lock_guard<std::mutex> lock(mutex);
            frames[channel].push_back(std::move(payload));
        };
    }
    size_t Count(Channel channel) {
        std::lock_guard<std::mutex> lock(mutex);
        return frames[channel].size();
    }
};

class SessionSetupTest : public test::SuiteIdentityTest {
protected:
    SessionSecurity Server(const std::string& token = "the-session-token") const {
        SessionSecurity security;
        security.identity = identity;
        security.token = token;
        return security;
    }
    SessionSecurity Client(const std::string& token = "the-session-token") const {
        SessionSecurity security;
        security.token = token;
        security.pin = identity->deviceId;
        return security;
    }

};


TEST_F(SessionSetupTest, TlsSessionCarriesFramesBothWaysInsideTheTunnel) {
    const uint16_t port = FreeLoopbackPort();
    Acceptor acceptor(port, Server());
    std::string clientError;
    std::unique_ptr<Connection> client = ConnectWhenListening(port, Client(), clientError);
    acceptor.Join();
    ASSERT_NE(acceptor.connection, nullptr) << acceptor.error;
    ASSERT_NE(client, nullptr) << clientError;
    Connection& server = *acceptor.connection;
    EXPECT_TRUE(server.open.load());
    EXPECT_TRUE(client->open.load());
    EXPECT_EQ(server.peer.rfind("127.0.0.1:", 0), 0u) << server.peer;
    EXPECT_EQ(client->peer, "127.0.0.1:" + std::to_string(port) + " (" + identity->deviceId + ")");

    Inbox atServer;
    Inbox atClient;
    server.Start(atServer.Handler());
    client->Start(atClient.Handler());
    const std::vector<uint8_t> control = {'{', '}'};
    const std::vector<uint8_t> large = PatternPayload(5, 3 * 1048576 + 17);
    client->Send(Channel::Control, control);
    client->Send(Channel::Tiles, large);
    server.Send(Channel::Tiles, large);
    server.Send(static_cast<Channel>(3), control);
    ASSERT_TRUE(WaitUntil([&] { return atServer.Count(Channel::Tiles) == 1 && atClient.Count(static_cast<Channel>(3)) == 1; }));
    EXPECT_EQ(atServer.frames[Channel::Control], std::vector<std::vector<uint8_t>>{control});
    EXPECT_EQ(atServer.frames[Channel::Tiles][0], large);
    EXPECT_EQ(atClient.frames[Channel::Tiles][0], large);
    EXPECT_EQ(atClient.frames[static_cast<Channel>(3)][0], control);
    client->Close();
    EXPECT_TRUE(WaitUntil([&] { return !server.open.load(); }));
    server.Close();
}

TEST_F(SessionSetupTest, ServerAdmitsOnlyTheExactToken) {
    struct Case {
        const char* presented;
        const char* error;
    };
    const Case cases[] = {
        {"the-session-token", ""},
        {"the-session-tokem", "the session token was rejected"},
        {"the-session-token!", "the session token was rejected"},
        {"", "the session token was rejected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.presented);
        const uint16_t port = FreeLoopbackPort();
        Acceptor acceptor(port, Server());
        std::string clientError;
        std::unique_ptr<Connection> client = ConnectWhenListening(port, Client(c.presented), clientError);
        acceptor.Join();
        // The client cannot tell: it sent its token and holds a connection.
        EXPECT_NE(client, nullptr) << clientError;
        EXPECT_EQ(acceptor.connection != nullptr, std::string(c.error).empty());
        EXPECT_EQ(acceptor.error, c.error);
    }
}

TEST_F(SessionSetupTest, TokenThatCannotBeSentLeavesTheServerWithoutOne) {
    const uint16_t port = FreeLoopbackPort();
    Acceptor acceptor(port, Server());
    std::string clientError;
    std::unique_ptr<Connection> client = ConnectWhenListening(port, Client(std::string(129, 't')), clientError);
    acceptor.Join();
    EXPECT_EQ(client, nullptr);
    EXPECT_EQ(clientError, "could not send the session token");
    EXPECT_EQ(acceptor.connection, nullptr);
    EXPECT_EQ(acceptor.error, "the peer did not present a session token");
}

TEST_F(SessionSetupTest, PinMismatchFailsTheClientAndTheServerGetsNoToken) {
    const uint16_t port = FreeLoopbackPort();
    Acceptor acceptor(port, Server());
    SessionSecurity security = Client();
    security.pin = "aaaaaaaaaaaaaaaa";
    std::string clientError;
    std::unique_ptr<Connection> client = ConnectWhenListening(port, security, clientError);
    acceptor.Join();
    EXPECT_EQ(client, nullptr);
    EXPECT_EQ(clientError,
              "device id mismatch: expected aaaaaaaaaaaaaaaa, the machine that answered is " + identity->deviceId);
    EXPECT_EQ(acceptor.error, "the peer did not present a session token");
}

// Peers that connect and then never prove the token: each must lose the one
// session of the run once the set-up deadline passes, however far it got.
TEST_F(SessionSetupTest, PeerThatDoesNotProveTheTokenInTimeIsDropped) {
    struct Case {
        const char* name;
        // Runs on the connected raw socket; may leave a channel to keep open.
        std::function<std::unique_ptr<SecureChannel>(platform::SocketHandle)> behave;
    };
    const Case cases[] = {
        {"silent TCP peer", [](platform::SocketHandle) { return std::unique_ptr<SecureChannel>(); }},
        {"handshake without a token",
         [&](platform::SocketHandle socket) {
             std::string error;
             auto channel = CreateClientChannel(socket, identity->deviceId, false, error);
             EXPECT_NE(channel, nullptr) << error;
             return channel;
         }},
        {"token length 128, then 10 bytes and a stall",
         [&](platform::SocketHandle socket) {
             std::string error;
             auto channel = CreateClientChannel(socket, identity->deviceId, false, error);
             EXPECT_NE(channel, nullptr) << error;
             if (channel) {
                 const uint8_t partial[] = {0, 128, 't', 'h', 'e', '-', 's', 'e', 's', 's', 'i', 'o'};
                 EXPECT_TRUE(channel->Send(partial, sizeof partial));
             }
             return channel;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t port = FreeLoopbackPort();
        SessionSecurity security = Server();
        security.setupDeadline = std::chrono::milliseconds(300);
        Acceptor acceptor(port, security);
        platform::Sockets& sockets = platform::GetSockets();
        const platform::SocketHandle raw = sockets.OpenStream(platform::AddressFamily::IPv4);
        ASSERT_TRUE(WaitUntil([&] { return sockets.Connect(raw, platform::Ipv4Loopback(port)); }));
        ConfigureSocket(raw);
        std::unique_ptr<SecureChannel> held = c.behave(raw);
        // The peer keeps its side open: only the deadline can end the wait
        // (the peer leaves after a long while, so that a failure ends too).
        EXPECT_TRUE(WaitUntil([&] { return acceptor.done.load(); }, std::chrono::seconds(20)));
        held.reset();
        sockets.Close(raw);
        acceptor.Join();
        EXPECT_EQ(acceptor.connection, nullptr);
        EXPECT_EQ(acceptor.error, "the peer did not present a session token within 300 ms");
    }
}

// The client needs only the device id it pins, not an identity of its own,
// so these run wherever the sockets do (under Wine too, whose key storage
// makes no identity).
TEST(SessionSetupWithoutIdentityTest, ClientGivesUpOnAServerThatAcceptsAndStaysSilent) {
    platform::Sockets& sockets = platform::GetSockets();
    const uint16_t port = FreeLoopbackPort();
    const platform::SocketHandle squatter = sockets.OpenStream(platform::AddressFamily::IPv4);
    ASSERT_TRUE(sockets.Bind(squatter, platform::Ipv4Loopback(port)) && sockets.Listen(squatter, 1));
    SessionSecurity security;
    security.token = "the-session-token";
    security.pin = "abcdefghijklmnop";
    security.setupDeadline = std::chrono::milliseconds(300);
    std::string error;
    auto attempt = std::async(std::launch::async, [&] { return ConnectSession("127.0.0.1", port, security, error); });
    // Closing the squatter after a long while ends a wait that has no limit.
    EXPECT_EQ(attempt.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    sockets.Close(squatter);
    EXPECT_EQ(attempt.get(), nullptr);
    EXPECT_EQ(error, "the server did not finish the session set-up within 300 ms");
}

TEST(SetupDeadlineTest, TextNamesWholeSecondsOrMilliseconds) {
    EXPECT_EQ(DeadlineText(kSessionSetupDeadline), "15 s");
    EXPECT_EQ(DeadlineText(std::chrono::milliseconds(1500)), "1500 ms");
}

TEST(SessionSetupWithoutIdentityTest, TlsServerRefusesToListenWithoutIdentity) {
    platform::sim::ScopedRecordingSockets sockets;
    SessionSecurity security;
    std::string error;
    EXPECT_EQ(AcceptSession(FreeLoopbackPort(), true, security, error), nullptr);
    EXPECT_EQ(error, "a TLS session needs a device identity to bind its certificate to");
    // Only the probes for free ports opened sockets.
    EXPECT_EQ(sockets->Calls(platform::sim::SocketCallKind::Listen).size(), 0u);
}

TEST_F(SessionSetupTest, TlsServerRefusesToListenWithoutToken) {
    platform::sim::ScopedRecordingSockets sockets;
    SessionSecurity security;
    std::string error;
    security.identity = identity;
    EXPECT_EQ(AcceptSession(FreeLoopbackPort(), true, security, error), nullptr);
    EXPECT_EQ(error, "a TLS session needs a session token; refusing to listen without one");
    // Only the probes for free ports opened sockets.
    EXPECT_EQ(sockets->Calls(platform::sim::SocketCallKind::Listen).size(), 0u);
}

// The set-up without TLS needs no device identity, so these run wherever the
// sockets do (under Wine too, whose key storage makes no identity).
SessionSecurity Plaintext() {
    SessionSecurity security;
    security.plaintext = true;
    return security;
}

TEST(PlaintextSessionSetupTest, SpeaksFramesFromTheFirstByte) {
    const uint16_t port = FreeLoopbackPort();
    const SessionSecurity plaintext = Plaintext();
    Acceptor acceptor(port, plaintext);
    platform::Sockets& sockets = platform::GetSockets();
    const platform::SocketHandle raw = sockets.OpenStream(platform::AddressFamily::IPv4);
    ASSERT_TRUE(WaitUntil([&] { return sockets.Connect(raw, platform::Ipv4Loopback(port)); }));
    acceptor.Join();
    ASSERT_NE(acceptor.connection, nullptr) << acceptor.error;
    Connection& server = *acceptor.connection;
    EXPECT_EQ(server.secureChannel->PeerId(), "plaintext");
    Inbox atServer;
    server.Start(atServer.Handler());
    const std::vector<uint8_t> hello = {'h', 'e', 'l', 'l', 'o'};
    const std::vector<uint8_t> frame = FrameBytes(0, 5, hello);
    ASSERT_EQ(sockets.Send(raw, frame.data(), frame.size()), static_cast<int64_t>(frame.size()));
    ASSERT_TRUE(WaitUntil([&] { return atServer.Count(Channel::Control) == 1; }));
    EXPECT_EQ(atServer.frames[Channel::Control][0], hello);
    server.Send(Channel::Tiles, hello);
    uint8_t channel = 9;
    std::vector<uint8_t> payload;
    ASSERT_TRUE(test::ReadRawFrame(raw, channel, payload));
    EXPECT_EQ(channel, 1);
    EXPECT_EQ(payload, hello);
    sockets.Close(raw);
    server.Close();
}

TEST(PlaintextSessionSetupTest, ClientHasNoDeviceIdInItsPeerText) {
    const uint16_t port = FreeLoopbackPort();
    const SessionSecurity plaintext = Plaintext();
    Acceptor acceptor(port, plaintext);
    std::string error;
    std::unique_ptr<Connection> client = ConnectWhenListening(port, plaintext, error);
    acceptor.Join();
    ASSERT_NE(client, nullptr) << error;
    ASSERT_NE(acceptor.connection, nullptr) << acceptor.error;
    EXPECT_EQ(client->peer, "127.0.0.1:" + std::to_string(port));
    EXPECT_TRUE(client->open.load());
}

TEST(PlaintextSessionSetupTest, ListenerIsGoneOnceOnePeerIsAccepted) {
    const uint16_t port = FreeLoopbackPort();
    const SessionSecurity plaintext = Plaintext();
    Acceptor acceptor(port, plaintext);
    std::string error;
    std::unique_ptr<Connection> first = ConnectWhenListening(port, plaintext, error);
    acceptor.Join();
    ASSERT_NE(first, nullptr) << error;
    std::unique_ptr<Connection> second = ConnectSession("127.0.0.1", port, plaintext, error);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(error, "connect failed (WSA 10061)");
}

TEST(PlaintextSessionSetupTest, PortInUseFailsTheBind) {
    platform::Sockets& sockets = platform::GetSockets();
    const platform::SocketHandle holder = sockets.OpenStream(platform::AddressFamily::IPv4);
    const uint16_t port = FreeLoopbackPort();
    ASSERT_TRUE(sockets.Bind(holder, platform::Ipv4Loopback(port)) && sockets.Listen(holder, 1));
    const SessionSecurity plaintext = Plaintext();
    std::string error;
    EXPECT_EQ(AcceptSession(port, true, plaintext, error), nullptr);
    EXPECT_EQ(error, "bind failed (WSA 10048)");
    sockets.Close(holder);
}

// The agent's port is free for the next run as soon as a session ends, even
// though the agent closed first and its side of the connection lingers.
TEST(PlaintextSessionSetupTest, PortOfAnEndedSessionCanBeListenedOnAtOnce) {
    const uint16_t port = FreeLoopbackPort();
    platform::Sockets& sockets = platform::GetSockets();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        Acceptor acceptor(port, Plaintext());
        const platform::SocketHandle raw = sockets.OpenStream(platform::AddressFamily::IPv4);
        ASSERT_TRUE(WaitUntil([&] { return acceptor.done.load() || sockets.Connect(raw, platform::Ipv4Loopback(port)); }));
        acceptor.Join();
        ASSERT_NE(acceptor.connection, nullptr) << acceptor.error;
        acceptor.connection->Close();
        uint8_t byte = 0;
        EXPECT_TRUE(WaitUntil([&] { return sockets.Receive(raw, &byte, 1) == 0; }));
        sockets.Close(raw);
    }
}

TEST(PeerAddressTextTest, NumericAddressAndPortOrUnknown) {
    platform::Sockets& sockets = platform::GetSockets();
    const platform::SocketHandle lonely = sockets.OpenStream(platform::AddressFamily::IPv4);
    EXPECT_EQ(PeerAddressText(lonely), "unknown");
    sockets.Close(lonely);

    const platform::SocketHandle listener = sockets.OpenStream(platform::AddressFamily::IPv6);
    platform::SocketAddress any6;
    any6.family = platform::AddressFamily::IPv6;
    any6.bytes[15] = 1;  // ::1
    platform::SocketAddress bound;
    if (listener == platform::kInvalidSocket || !sockets.Bind(listener, any6) || !sockets.Listen(listener, 1) ||
        !sockets.LocalAddress(listener, bound)) {
        sockets.Close(listener);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    const platform::SocketHandle client = sockets.OpenStream(platform::AddressFamily::IPv6);
    ASSERT_TRUE(sockets.Connect(client, bound));
    const platform::SocketHandle accepted = sockets.Accept(listener);
    EXPECT_EQ(PeerAddressText(client), "::1:" + std::to_string(bound.port));
    EXPECT_EQ(PeerAddressText(accepted).rfind("::1:", 0), 0u);
    sockets.Close(accepted);
    sockets.Close(client);
    sockets.Close(listener);
}

}  // namespace
}  // namespace ksv::agent
