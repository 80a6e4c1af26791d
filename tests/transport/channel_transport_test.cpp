#include <gtest/gtest.h>

#include "tests/support/loopback_sockets.h"
#include "tests/transport/transport_test_helpers.h"
#include "transport/channel_transport.h"

namespace ksv::agent {
namespace {

TEST(ChannelTransport, CarriesMessagesAsTileFramesBehindQueuedControlMessages) {
    test::LoopbackPair pair;
    auto connection = test::OpenPlaintextConnection(pair.TakeFirst());
    ChannelTransport transport(connection.get(), Channel::Tiles, kTileProtocolV3);
    EXPECT_EQ(transport.ProtocolId(), "kestrava.tiles.v3");
    EXPECT_TRUE(transport.IsOpen());

    // Queued before the writer runs, so the order on the wire is the
    // writer's choice alone.
    for (uint32_t seed = 0; seed < 3; ++seed) transport.Send(test::PatternPayload(seed, 100 + seed));
    connection->Send(Channel::Control, test::PatternPayload(50, 7));
    EXPECT_EQ(transport.QueuedBytes(), 303u);
    EXPECT_EQ(transport.SentBytes(), 0u);
    connection->Start({});

    const std::pair<uint8_t, uint32_t> expected[] = {{0, 50}, {1, 0}, {1, 1}, {1, 2}};
    ASSERT_NO_FATAL_FAILURE(ExpectPatternFrames(pair.second, expected));
    EXPECT_TRUE(WaitUntil([&] { return transport.QueuedBytes() == 0; }));
    EXPECT_EQ(transport.SentBytes(), 303u);  // payload bytes of its own channel only
    connection->Close();
}

TEST(ChannelTransport, AfterTheConnectionEndedDropsMessagesAndKeepsItsFigures) {
    test::LoopbackPair pair;
    auto connection = test::OpenPlaintextConnection(pair.TakeFirst());
    ChannelTransport transport(connection.get(), Channel::Tiles, kTileProtocolV3);
    transport.Send(std::vector<uint8_t>(500, 1));
    connection->Start({});
    uint8_t channel;
    std::vector<uint8_t> payload;
    ASSERT_TRUE(test::ReadRawFrame(pair.second, channel, payload));
    ASSERT_TRUE(WaitUntil([&] { return transport.SentBytes() == 500; }));

    pair.CloseSecond();
    ASSERT_TRUE(WaitUntil([&] { return !transport.IsOpen(); }));
    transport.Send(std::vector<uint8_t>(10, 1));
    EXPECT_EQ(transport.QueuedBytes(), 0u);
    EXPECT_EQ(transport.SentBytes(), 500u);
    connection->Close();
    EXPECT_FALSE(transport.IsOpen());
}

}  // namespace
}  // namespace ksv::agent
