// Winsock as the transport needs it: the receive time-out reads as
// WSAETIMEDOUT, shutting down wakes a receive that already blocks, and
// failures carry the Winsock numbers the agent prints.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/socket.h"
#include "platform/status_codes.h"
#include "tests/support/loopback_sockets.h"

namespace ksv::platform {
namespace {

using Clock = std::chrono::steady_clock;

TEST(WindowsSockets, ReceiveTimeOutEndsWithTimedOut) {
    test::LoopbackPair pair;  // both ends with the 250 ms receive time-out
    Sockets& sockets = GetSockets();
    uint8_t byte = 0;
    const auto start = Clock::now();
    EXPECT_EQ(sockets.Receive(pair.first, &byte, 1), -1);
    EXPECT_EQ(sockets.LastError(), wsa::kTimedOut);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
}

TEST(WindowsSockets, ShutdownWakesABlockedReceive) {
    test::LoopbackPair pair;
    Sockets& sockets = GetSockets();
    ASSERT_TRUE(sockets.SetOption(pair.first, SocketOption::ReceiveTimeoutMs, 0));  // waits forever
    int64_t received = 1;
    std::thread reader([&] {
        uint8_t byte = 0;
        received = sockets.Receive(pair.first, &byte, 1);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = Clock::now();
    sockets.Shutdown(pair.first, ShutdownDirection::Both);
    reader.join();
    EXPECT_LE(received, 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

TEST(WindowsSockets, FailuresCarryWinsockNumbers) {
    Sockets& sockets = GetSockets();
    const SocketHandle first = sockets.OpenStream(AddressFamily::IPv4);
    ASSERT_NE(first, kInvalidSocket);
    SocketAddress bound;
    ASSERT_TRUE(sockets.Bind(first, Ipv4Loopback(0)) && sockets.Listen(first, 1) && sockets.LocalAddress(first, bound));
    EXPECT_EQ(NumericHost(bound), "127.0.0.1");

    const SocketHandle second = sockets.OpenStream(AddressFamily::IPv4);
    EXPECT_FALSE(sockets.Bind(second, bound));
    EXPECT_EQ(sockets.LastError(), wsa::kAddressInUse);
    sockets.Close(second);
    sockets.Close(first);

    const SocketHandle refused = sockets.OpenStream(AddressFamily::IPv4);
    EXPECT_FALSE(sockets.Connect(refused, bound));  // nobody listens there now
    EXPECT_EQ(sockets.LastError(), wsa::kConnectionRefused);
    sockets.Close(refused);

    std::vector<SocketAddress> addresses;
    ASSERT_TRUE(sockets.Resolve("127.0.0.1", "7443", addresses));
    ASSERT_FALSE(addresses.empty());
    EXPECT_EQ(addresses.front().port, 7443);
    EXPECT_EQ(NumericHost(addresses.front()), "127.0.0.1");
}

// A listener of the agent's holds its port alone: another program that asks
// to share it (SO_REUSEADDR) cannot bind it, on its address or on all. Wine
// refuses that second bind even to a listener without the option (WSAEACCES,
// as its host does), so there only the option read back shows that the
// listener asked for its port alone.
TEST(WindowsSockets, NoOtherSocketCanBindTheListenersPortBesideIt) {
    Sockets& sockets = GetSockets();
    const SocketHandle listener = sockets.OpenStream(AddressFamily::IPv4);
    ASSERT_TRUE(sockets.SetOption(listener, SocketOption::ExclusiveListenAddress, 1));
    SocketAddress bound;
    ASSERT_TRUE(sockets.Bind(listener, Ipv4Loopback(0)) && sockets.Listen(listener, 1) &&
                sockets.LocalAddress(listener, bound));
    BOOL exclusive = FALSE;
    int length = sizeof exclusive;
    ASSERT_EQ(getsockopt(static_cast<SOCKET>(listener), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                         reinterpret_cast<char*>(&exclusive), &length), 0);
    EXPECT_TRUE(exclusive);
    for (const SocketAddress& target : {bound, Ipv4Any(bound.port)}) {
        SCOPED_TRACE(NumericHost(target));
        const SOCKET thief = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        const BOOL share = TRUE;
        ASSERT_EQ(setsockopt(thief, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&share), sizeof share), 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(target.port);
        std::memcpy(&address.sin_addr, target.bytes.data(), 4);
        EXPECT_NE(::bind(thief, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        closesocket(thief);
    }
    sockets.Close(listener);
}

}  // namespace
}  // namespace ksv::platform
