// Winsock as the transport needs it: the receive time-out reads as
// WSAETIMEDOUT, shutting down wakes a receive that already blocks, and
// failures carry the Winsock numbers the agent prints.
#include <gtest/gtest.h>

#include <chrono>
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

}  // namespace
}  // namespace ksv::platform
