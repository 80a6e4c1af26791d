#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <thread>

#include "platform/sim/sim_sockets.h"
#include "platform/status_codes.h"
#include "tests/support/loopback_sockets.h"
#include "transport/plaintext_channel.h"
#include "transport/send_all.h"

namespace ksv::agent {
namespace {

using platform::GetSockets;
using platform::sim::SocketCallKind;
using Clock = std::chrono::steady_clock;

void SendRaw(platform::SocketHandle socket, std::vector<uint8_t> bytes) {
    ASSERT_TRUE(SendAll(socket, bytes.data(), bytes.size()));
}

TEST(PlaintextChannel, AssemblesAReceiveFromPartialReads) {
    test::LoopbackPair pair;
    auto channel = CreatePlaintextChannel(pair.first);
    std::thread peer([&] {
        SendRaw(pair.second, {1, 2});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past one receive time-out
        SendRaw(pair.second, {3, 4, 5});
    });
    uint8_t buffer[5] = {};
    EXPECT_TRUE(channel->Receive(buffer, sizeof buffer));
    peer.join();
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(channel->Receive(buffer, 0));
    EXPECT_EQ(channel->PeerId(), "plaintext");
}

TEST(PlaintextChannel, InterruptEndsAWaitingReceiveAtTheNextTimeOut) {
    test::LoopbackPair pair;
    auto channel = CreatePlaintextChannel(pair.first);
    Clock::time_point returned;
    bool result = true;
    std::thread reader([&] {
        uint8_t byte = 0;
        result = channel->Receive(&byte, 1);
        returned = Clock::now();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // several time-outs pass
    const Clock::time_point interrupted = Clock::now();
    channel->Interrupt();
    reader.join();
    EXPECT_FALSE(result);
    // One receive time-out is 250 ms; leave room for slow sanitizer builds.
    EXPECT_LT(returned - interrupted, std::chrono::milliseconds(750));
}

TEST(PlaintextChannel, InterruptedChannelFailsAtOnceEvenWithBytesWaiting) {
    test::LoopbackPair pair;
    auto channel = CreatePlaintextChannel(pair.first);
    SendRaw(pair.second, {7, 7, 7});
    channel->Interrupt();
    uint8_t buffer[3];
    EXPECT_FALSE(channel->Receive(buffer, 3));
    EXPECT_TRUE(channel->Receive(buffer, 0));
}

TEST(PlaintextChannel, PeerClosingMidReadFailsTheReceive) {
    test::LoopbackPair pair;
    auto channel = CreatePlaintextChannel(pair.first);
    SendRaw(pair.second, {1, 2});
    pair.CloseSecond();
    uint8_t buffer[5];
    EXPECT_FALSE(channel->Receive(buffer, sizeof buffer));
}

TEST(SendAll, WritesLargeBuffersInPiecesOfAtMostOneMebibyte) {
    test::LoopbackPair pair;
    const size_t size = 3 * 1048576 + 12345;
    const std::vector<uint8_t> data = test::PatternPayload(9, size);
    std::vector<uint8_t> received(size);
    std::thread peer([&] { EXPECT_TRUE(CreatePlaintextChannel(pair.second)->Receive(received.data(), size)); });

    platform::sim::ScopedRecordingSockets sockets;
    EXPECT_TRUE(SendAll(pair.first, data.data(), data.size()));
    peer.join();
    const auto sends = sockets->Calls(SocketCallKind::Send);
    ASSERT_GE(sends.size(), 4u);
    for (const auto& call : sends) EXPECT_LE(call.value, 1048576);
    EXPECT_EQ(sends.front().value, 1048576);
    EXPECT_EQ(received, data);
    EXPECT_TRUE(SendAll(pair.first, data.data(), 0));
}

TEST(SendAll, StopsAtTheFirstPieceThatCannotBeSent) {
    test::LoopbackPair pair;
    const std::vector<uint8_t> data(100, 1);
    platform::sim::ScopedRecordingSockets sockets;
    sockets->FailNext(SocketCallKind::Send, platform::wsa::kConnectionReset);
    EXPECT_FALSE(SendAll(pair.first, data.data(), data.size()));
    EXPECT_EQ(sockets->Calls(SocketCallKind::Send).size(), 1u);
}

TEST(SendAll, FailsWithoutASignalWhenThePeerHasReset) {
    test::LoopbackPair pair;
    // Unread bytes at close make the peer answer with a reset.
    SendRaw(pair.first, {1});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pair.CloseSecond();
    const std::vector<uint8_t> data(65536, 2);
    bool failed = false;
    for (int attempt = 0; attempt < 100 && !failed; ++attempt) {
        failed = !SendAll(pair.first, data.data(), data.size());
    }
    EXPECT_TRUE(failed);  // and the process is still here
}

}  // namespace
}  // namespace ksv::agent
