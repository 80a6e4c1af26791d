#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/support/loopback_sockets.h"
#include "tests/transport/transport_test_helpers.h"
#include "transport/connection.h"
#include "transport/plaintext_channel.h"
#include "transport/send_all.h"

namespace ksv::agent {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct Received {
    uint8_t channel;
    std::vector<uint8_t> payload;
};

// Collects what a connection's handler is given, for the test thread.
class Inbox {
public:
    FrameHandler Handler() {
        return [this](Channel channel, std::vector<uint8_t>&& payload) {
            std::lock_guard<std::mutex> lock(mutex);
            frames.push_back({static_cast<uint8_t>(channel), std::move(payload)});
        };
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.size();
    }
    std::vector<Received> Frames() {
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }

private:
    std::mutex mutex;
    std::vector<Received> frames;
};

void SendRaw(platform::SocketHandle socket, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(SendAll(socket, bytes.data(), bytes.size()));
}

uint64_t QueuedBytes(Connection& connection, Channel channel) {
    std::lock_guard<std::mutex> lock(connection.mutex);
    return connection.queues[static_cast<size_t>(channel)].queuedBytes;
}

size_t QueuedMessages(Connection& connection, Channel channel) {
    std::lock_guard<std::mutex> lock(connection.mutex);
    return connection.queues[static_cast<size_t>(channel)].messages.size();
}

const Channel kChannel2 = static_cast<Channel>(2);
const Channel kChannel3 = static_cast<Channel>(3);

TEST(Connection, ReadsFramesOfEveryChannelUpToTheLimit) {
    test::LoopbackPair pair;
    auto connection = test::OpenPlaintextConnection(pair.TakeFirst());
    EXPECT_EQ(connection->peer.rfind("127.0.0.1:", 0), 0u);
    Inbox inbox;
    connection->Start(inbox.Handler());
    const std::vector<uint8_t> largest = test::PatternPayload(1, kMaxFramePayload);
    std::thread peer([&] {
        for (uint8_t channel = 0; channel < 4; ++channel) {
            const std::vector<uint8_t> payload{channel, 0xAA};
            SendRaw(pair.second, test::FrameBytes(channel, 2, payload));
        }
        SendRaw(pair.second, test::FrameBytes(1, kMaxFramePayload, largest));
    });
    ASSERT_TRUE(WaitUntil([&] { return inbox.Count() == 5; }));
    peer.join();
    const auto frames = inbox.Frames();
    for (uint8_t channel = 0; channel < 4; ++channel) {
        EXPECT_EQ(frames[channel].channel, channel);
        EXPECT_EQ(frames[channel].payload, (std::vector<uint8_t>{channel, 0xAA}));
    }
    EXPECT_EQ(frames[4].channel, 1);
    EXPECT_EQ(frames[4].payload, largest);
    EXPECT_TRUE(connection->open.load());
}

TEST(Connection, MalformedHeaderEndsTheConnection) {
    struct Case {
        uint8_t channel;
        uint32_t length;
    };
    const Case cases[] = {{4, 1}, {255, 16}, {0, 0}, {1, kMaxFramePayload + 1}, {3, 0xFFFFFFFF}};
    for (const Case& bad : cases) {
        SCOPED_TRACE(::testing::Message() << "channel " << int(bad.channel) << " length " << bad.length);
        test::LoopbackPair pair;
        auto connection = test::OpenPlaintextConnection(pair.TakeFirst());
        Inbox inbox;
        ::testing::internal::CaptureStdout();
        connection->Start(inbox.Handler());
        const std::vector<uint8_t> good{1, 2, 3};
        SendRaw(pair.second, test::FrameBytes(0, 3, good));
        SendRaw(pair.second, test::FrameBytes(bad.channel, bad.length, good));
        const bool ended = WaitUntil([&] { return !connection->open.load(); });
        connection->Close();
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ended);
        EXPECT_EQ(inbox.Count(), 1u);  // the good frame only
        EXPECT_THAT(log, HasSubstr(" WRN [transport] malformed frame header; closing the session\n"));
    }
}

TEST(Connection, WithoutHandlerFramesAreReadAndDiscarded) {
    test::LoopbackPair pair;
    auto connection = test::OpenPlaintextConnection(pair.TakeFirst());
    ::testing::internal::CaptureStdout();
    connection->Start({});
    const std::vector<uint8_t> payload(1000, 5);
    for (int i = 0; i < 3; ++i) SendRaw(pair.second, test::FrameBytes(2, 1000, payload));
    // Only a reader that got past the three frames sees this header.
    SendRaw(pair.second, test::FrameBytes(9, 1, payload));
    EXPECT_TRUE(WaitUntil([&] { return !connection->open.load(); }));
    connection->Close();
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("malformed frame header"));
}

TEST(Connection, QueuedControlFrameOvertakesQueuedTileFrames) {
    test::LoopbackPair pair;
    auto connection = test::OpenPlaintextConnection(pair.TakeFirst());
    connection->Start({});
    // The peer reads nothing yet, so the writer blocks in the first 1 MiB
    // frame while the others wait in the queue.
    const size_t tileSize = 1048576;
    for (uint32_t i = 0; i < 4; ++i) connection->Send(Channel::Tiles, test::PatternPayload(i, tileSize));
    ASSERT_TRUE(WaitUntil([&] { return QueuedMessages(*connection, Channel::Tiles) == 3; }));
    EXPECT_EQ(QueuedBytes(*connection, Channel::Tiles), 4 * tileSize);  // the one in flight counts
    connection->Send(kChannel3, test::PatternPayload(30, 10));
    connection->Send(Channel::Control, test::PatternPayload(100, 20));

    std::vector<std::pair<uint8_t, uint32_t>> order;  // channel, seed
    const std::pair<uint8_t, uint32_t> expected[] = {{1, 0}, {0, 100}, {1, 1}, {1, 2}, {1, 3}, {3, 30}};
    ASSERT_NO_FATAL_FAILURE(ExpectPatternFrames(pair.second, expected));
    // The writer counts a frame as sent only after its write returned, which
    // may be a moment after the peer has read it.
    EXPECT_TRUE(WaitUntil([&] {
        return QueuedBytes(*connection, Channel::Tiles) == 0 && QueuedBytes(*connection, kChannel3) == 0 &&
               QueuedBytes(*connection, Channel::Control) == 0;
    }));
    EXPECT_EQ(connection->queues[1].sentBytes.load(), 4 * tileSize);
    EXPECT_EQ(connection->queues[0].sentBytes.load(), 20u);
    EXPECT_EQ(connection->queues[3].sentBytes.load(), 10u);
}

TEST(Connection, CloseJoinsBothThreadsWhileThePeerIsSilent) {
    test::LoopbackPair pair;
    auto connection = test::OpenPlaintextConnection(pair.TakeFirst());
    connection->Start({});
    // A frame far larger than the socket buffers keeps the writer in a send.
    connection->Send(Channel::Tiles, std::vector<uint8_t>(4 * 1048576, 1));
    connection->Send(Channel::Tiles, std::vector<uint8_t>(10, 1));
    ASSERT_TRUE(WaitUntil([&] { return QueuedMessages(*connection, Channel::Tiles) == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    ::testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    connection->Close();
    const auto took = std::chrono::steady_clock::now() - start;
    ::testing::internal::GetCapturedStdout();
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_FALSE(connection->open.load());
    EXPECT_EQ(connection->socket, platform::kInvalidSocket);
    EXPECT_EQ(connection->secureChannel, nullptr);
    connection->Close();  // a second Close returns at once

    // The peer sees the stream end: whatever arrived, then end of stream.
    uint8_t buffer[65536];
    int64_t received = 1;
    while (received > 0) received = platform::GetSockets().Receive(pair.second, buffer, sizeof buffer);
    EXPECT_EQ(received, 0);
}

// A frame handler that does not return (a control message waiting for a
// display server that does not answer) holds the reader, and so Close; the
// peer still learns at once that the connection is over.
TEST(Connection, DisconnectEndsTheStreamWhileTheHandlerIsHeld) {
    test::LoopbackPair pair;
    auto connection = test::OpenPlaintextConnection(pair.TakeFirst());
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool entered = false;
    bool released = false;
    connection->Start([&](Channel, std::vector<uint8_t>&&) {
        std::unique_lock<std::mutex> lock(gateMutex);
        entered = true;
        gateChanged.notify_all();
        gateChanged.wait(lock, [&] { return released; });
    });
    auto peer = test::OpenPlaintextConnection(pair.TakeSecond());
    peer->Start({});
    peer->Send(Channel::Control, std::vector<uint8_t>(3, 7));
    {
        std::unique_lock<std::mutex> lock(gateMutex);
        ASSERT_TRUE(gateChanged.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
    }

    connection->Disconnect();
    EXPECT_FALSE(connection->open.load());
    EXPECT_TRUE(WaitUntil([&] { return !peer->open.load(); }));
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        EXPECT_FALSE(released);
        released = true;
    }
    gateChanged.notify_all();
    connection->Close();
    EXPECT_EQ(connection->socket, platform::kInvalidSocket);
    peer->Close();
}

TEST(Connection, HandlerMaySendFromTheReaderThread) {
    test::LoopbackPair pair;
    auto connection = test::OpenPlaintextConnection(pair.TakeFirst());
    Connection* echo = connection.get();
    connection->Start([echo](Channel channel, std::vector<uint8_t>&& payload) { echo->Send(channel, payload); });
    auto peer = test::OpenPlaintextConnection(pair.TakeSecond());
    Inbox inbox;
    peer->Start(inbox.Handler());
    const int count = 200;
    for (int i = 0; i < count; ++i) {
        peer->Send(static_cast<Channel>(i % 4), test::PatternPayload(i, 1 + i * 37));
    }
    ASSERT_TRUE(WaitUntil([&] { return inbox.Count() == count; }));
    std::vector<int> next(4, 0);
    for (const Received& frame : inbox.Frames()) {
        int& index = next[frame.channel];
        const int seed = index * 4 + frame.channel;
        EXPECT_TRUE(test::CheckPatternPayload(seed, 1 + seed * 37, frame.payload)) << "seed " << seed;
        ++index;
    }
    peer->Close();
    connection->Close();
}

TEST(Connection, SendDropsEmptyOversizedAndLatePayloads) {
    Connection connection;
    connection.secureChannel = std::make_unique<HeldChannel>();
    connection.open.store(true);
    connection.Send(Channel::Control, {});
    connection.Send(Channel::Tiles, std::vector<uint8_t>(kMaxFramePayload + 1, 0));
    connection.Send(static_cast<Channel>(4), std::vector<uint8_t>(3, 0));
    for (size_t channel = 0; channel < kChannelCount; ++channel) {
        EXPECT_EQ(QueuedBytes(connection, static_cast<Channel>(channel)), 0u);
        EXPECT_EQ(QueuedMessages(connection, static_cast<Channel>(channel)), 0u);
    }
    connection.Send(kChannel2, std::vector<uint8_t>(kMaxFramePayload, 0));
    EXPECT_EQ(QueuedBytes(connection, kChannel2), kMaxFramePayload);
    connection.open.store(false);
    connection.Send(kChannel2, std::vector<uint8_t>(7, 0));
    EXPECT_EQ(QueuedMessages(connection, kChannel2), 1u);
}

TEST(Connection, FrameInFlightStaysQueuedAndAFailedWriteIsNotCountedAsSent) {
    Connection connection;
    auto* held = new HeldChannel;
    connection.secureChannel.reset(held);
    connection.open.store(true);
    connection.Start({});
    connection.Send(Channel::Tiles, std::vector<uint8_t>(100, 1));
    connection.Send(Channel::Tiles, std::vector<uint8_t>(50, 2));
    held->WaitForSends(1);
    EXPECT_EQ(QueuedBytes(connection, Channel::Tiles), 150u);
    EXPECT_EQ(QueuedMessages(connection, Channel::Tiles), 1u);

    held->Release(true);
    held->WaitForSends(2);
    EXPECT_EQ(QueuedBytes(connection, Channel::Tiles), 50u);
    EXPECT_EQ(connection.queues[1].sentBytes.load(), 100u);
    const auto written = held->Written();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].size(), 105u);
    EXPECT_EQ(std::vector<uint8_t>(written[0].begin(), written[0].begin() + 5), (std::vector<uint8_t>{1, 0, 0, 0, 100}));

    ::testing::internal::CaptureStdout();
    held->Release(false);
    EXPECT_TRUE(WaitUntil([&] { return !connection.open.load(); }));
    EXPECT_EQ(QueuedBytes(connection, Channel::Tiles), 0u);
    EXPECT_EQ(connection.queues[1].sentBytes.load(), 100u);
    connection.Send(Channel::Control, std::vector<uint8_t>(3, 0));
    EXPECT_EQ(QueuedMessages(connection, Channel::Control), 0u);
    connection.Close();
    EXPECT_THAT(::testing::internal::GetCapturedStdout(),
                HasSubstr(" WRN [transport] write failed; closing the session\n"));
}

// A peer that stops reading while the agent keeps producing (clipboard
// pushes, monitor information): the backlog stops at the limit and the
// connection ends, on any channel.
TEST(Connection, BacklogPastTheLimitEndsTheConnection) {
    Connection connection;
    auto* held = new HeldChannel;
    connection.secureChannel.reset(held);
    connection.open.store(true);
    connection.Start({});
    const std::vector<uint8_t> message(1 << 20, '{');
    ::testing::internal::CaptureStdout();
    size_t sent = 0;
    while (connection.open.load() && sent < 2 * kMaxChannelBacklog / message.size()) {
        connection.Send(Channel::Control, message);
        ++sent;
    }
    EXPECT_FALSE(connection.open.load());
    EXPECT_EQ(sent, kMaxChannelBacklog / message.size() + 1);
    EXPECT_EQ(QueuedBytes(connection, Channel::Control), kMaxChannelBacklog);
    connection.Send(Channel::Control, message);
    EXPECT_EQ(QueuedBytes(connection, Channel::Control), kMaxChannelBacklog);
    connection.Close();
    EXPECT_THAT(::testing::internal::GetCapturedStdout(),
                HasSubstr(" WRN [transport] the peer is not reading: 34603008 bytes would wait on channel 0; "
                          "closing the session\n"));
}

TEST(Connection, PeerClosingEndsTheConnectionWithoutALogLine) {
    test::LoopbackPair pair;
    auto connection = test::OpenPlaintextConnection(pair.TakeFirst());
    ::testing::internal::CaptureStdout();
    connection->Start({});
    pair.CloseSecond();
    EXPECT_TRUE(WaitUntil([&] { return !connection->open.load(); }));
    connection->Send(Channel::Control, std::vector<uint8_t>(3, 0));
    EXPECT_EQ(QueuedMessages(*connection, Channel::Control), 0u);
    connection->Close();
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), Not(HasSubstr("[transport]")));
}

TEST(Connection, CloseOfANeverStartedConnectionClosesSocketAndChannel) {
    test::LoopbackPair pair;
    std::atomic<bool> destroyed{false};
    auto connection = std::make_unique<Connection>();
    connection->socket = pair.TakeFirst();
    connection->secureChannel = std::make_unique<HeldChannel>(&destroyed);
    connection->open.store(true);
    connection->Send(Channel::Control, std::vector<uint8_t>(3, 0));
    connection->Close();
    EXPECT_TRUE(destroyed.load());
    EXPECT_EQ(connection->socket, platform::kInvalidSocket);
    uint8_t byte;
    EXPECT_EQ(platform::GetSockets().Receive(pair.second, &byte, 1), 0);
    connection.reset();  // the queued payload goes with it
}

}  // namespace
}  // namespace ksv::agent
