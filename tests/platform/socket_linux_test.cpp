#include <gtest/gtest.h>

#include <chrono>

#include "platform/socket.h"
#include "platform/status_codes.h"
#include "tests/support/loopback_sockets.h"
#include "transport/wsa_failure_text.h"

namespace ksv::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A listening socket on 127.0.0.1 at a port of the system's choice.
struct Listener {
    Listener() {
        socket = GetSockets().OpenStream(AddressFamily::IPv4);
        EXPECT_TRUE(GetSockets().Bind(socket, Ipv4Loopback(0)));
        EXPECT_TRUE(GetSockets().Listen(socket, 1));
        EXPECT_TRUE(GetSockets().LocalAddress(socket, address));
    }
    ~Listener() { GetSockets().Close(socket); }
    SocketHandle socket;
    SocketAddress address;
};

TEST(LinuxSockets, FailuresReportTheWinsockNumbers) {
    Sockets& sockets = GetSockets();
    {
        Listener taken;
        const SocketHandle second = sockets.OpenStream(AddressFamily::IPv4);
        EXPECT_FALSE(sockets.Bind(second, taken.address));
        EXPECT_EQ(agent::WsaFailureText("bind"), "bind failed (WSA 10048)");
        sockets.Close(second);
    }
    {
        uint16_t freePort = 0;
        {
            Listener closed;
            freePort = closed.address.port;
        }
        const SocketHandle client = sockets.OpenStream(AddressFamily::IPv4);
        EXPECT_FALSE(sockets.Connect(client, Ipv4Loopback(freePort)));
        EXPECT_EQ(sockets.LastError(), wsa::kConnectionRefused);
        SocketAddress peer;
        EXPECT_FALSE(sockets.PeerAddress(client, peer));
        EXPECT_EQ(sockets.LastError(), wsa::kNotConnected);
        sockets.Close(client);
    }
    {
        test::LoopbackPair pair;
        EXPECT_TRUE(sockets.Shutdown(pair.first, ShutdownDirection::Send));
        const uint8_t byte = 1;
        EXPECT_EQ(sockets.Send(pair.first, &byte, 1), -1);  // and no signal
        EXPECT_EQ(sockets.LastError(), wsa::kShutDown);
    }
    EXPECT_FALSE(sockets.Listen(kInvalidSocket, 1));
    EXPECT_EQ(sockets.LastError(), wsa::kBadHandle);
}

TEST(LinuxSockets, ReceiveTimeOutIsReportedAsTimedOut) {
    test::LoopbackPair pair;  // 250 ms receive time-out
    uint8_t byte = 0;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(GetSockets().Receive(pair.first, &byte, 1), -1);
    EXPECT_EQ(GetSockets().LastError(), wsa::kTimedOut);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));

    pair.CloseSecond();
    EXPECT_EQ(GetSockets().Receive(pair.first, &byte, 1), 0);
}

TEST(LinuxSockets, AcceptedPeerAndLocalAddressesMatch) {
    Listener listener;
    Sockets& sockets = GetSockets();
    const SocketHandle client = sockets.OpenStream(AddressFamily::IPv4);
    ASSERT_TRUE(sockets.Connect(client, listener.address));
    const SocketHandle accepted = sockets.Accept(listener.socket);
    ASSERT_NE(accepted, kInvalidSocket);
    SocketAddress clientSide, peerOfAccepted;
    ASSERT_TRUE(sockets.LocalAddress(client, clientSide));
    ASSERT_TRUE(sockets.PeerAddress(accepted, peerOfAccepted));
    EXPECT_EQ(NumericHost(peerOfAccepted), "127.0.0.1");
    EXPECT_EQ(peerOfAccepted.port, clientSide.port);
    sockets.Close(accepted);
    sockets.Close(client);
}

TEST(LinuxSockets, ResolvesNumericHostsOfBothFamilies) {
    std::vector<SocketAddress> addresses;
    ASSERT_TRUE(GetSockets().Resolve("127.0.0.1", "7443", addresses));
    ASSERT_FALSE(addresses.empty());
    EXPECT_EQ(addresses[0].family, AddressFamily::IPv4);
    EXPECT_EQ(NumericHost(addresses[0]), "127.0.0.1");
    EXPECT_EQ(addresses[0].port, 7443);

    ASSERT_TRUE(GetSockets().Resolve("::1", "80", addresses));
    ASSERT_FALSE(addresses.empty());
    EXPECT_EQ(addresses[0].family, AddressFamily::IPv6);
    EXPECT_EQ(NumericHost(addresses[0]), "::1");

    EXPECT_FALSE(GetSockets().Resolve("127.0.0.1", "not-a-port", addresses));
    EXPECT_EQ(GetSockets().LastError(), wsa::kServiceNotFound);
}

TEST(LinuxSockets, Ipv6PeerAddressIsNumericWithoutBrackets) {
    Sockets& sockets = GetSockets();
    std::vector<SocketAddress> loopback;
    ASSERT_TRUE(sockets.Resolve("::1", "0", loopback));
    ASSERT_FALSE(loopback.empty());
    const SocketHandle listener = sockets.OpenStream(AddressFamily::IPv6);
    if (listener == kInvalidSocket || !sockets.Bind(listener, loopback[0])) {
        sockets.Close(listener);
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    }
    SocketAddress bound;
    ASSERT_TRUE(sockets.Listen(listener, 1));
    ASSERT_TRUE(sockets.LocalAddress(listener, bound));
    const SocketHandle client = sockets.OpenStream(AddressFamily::IPv6);
    ASSERT_TRUE(sockets.Connect(client, bound));
    const SocketHandle accepted = sockets.Accept(listener);
    SocketAddress peer;
    ASSERT_TRUE(sockets.PeerAddress(accepted, peer));
    EXPECT_EQ(peer.family, AddressFamily::IPv6);
    EXPECT_EQ(NumericHost(peer), "::1");
    for (SocketHandle socket : {accepted, client, listener}) sockets.Close(socket);
}

}  // namespace
}  // namespace ksv::platform
