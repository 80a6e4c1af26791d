// Two connections over loopback under load: four producer threads push
// frames of mixed sizes (up to the frame limit) on all four channels, the far
// side checks each frame and echoes it from its reader thread, and the near
// side checks the echoes. Nothing may be lost, reordered within a channel,
// corrupted or left counted.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <random>
#include <thread>

#include "tests/support/loopback_sockets.h"
#include "tests/transport/transport_test_helpers.h"
#include "transport/connection.h"

namespace ksv::agent {
namespace {

constexpr uint32_t kFramesPerChannel = 1250;
// Producers wait while this much is queued on their channel, as the tile
// sender does, so that memory stays bounded.
constexpr uint64_t kProducerBacklog = 8 * 1048576;

uint32_t Seed(size_t channel, uint32_t index) { return static_cast<uint32_t>(channel << 24) | index; }

// Mostly small frames, some up to 1 MiB, a few beyond, and two frames of
// exactly the limit.
std::vector<uint32_t> FrameSizes(size_t channel) {
    std::mt19937 random(static_cast<uint32_t>(channel) + 7);
    std::vector<uint32_t> sizes(kFramesPerChannel);
    for (uint32_t& size : sizes) {
        const uint32_t pick = random() % 1000;
        if (pick < 700) size = 1 + random() % 512;
        else if (pick < 980) size = 513 + random() % 65536;
        else size = 65537 + random() % (1048576 - 65536);
    }
    sizes[kFramesPerChannel / 3] = 1 + 1048576 + random() % (kMaxFramePayload - 1048576);
    sizes[kFramesPerChannel / 2] = 1 + 1048576 + random() % (kMaxFramePayload - 1048576);
    if (channel == 1) sizes.front() = kMaxFramePayload;
    if (channel == 2) sizes.back() = kMaxFramePayload;
    return sizes;
}

// What one side has seen per channel; touched only by that side's reader
// thread until the connection is closed.
struct ChannelCheck {
    std::vector<uint32_t> sizes;
    uint32_t next = 0;
    uint32_t bad = 0;

    void Take(size_t channel, const std::vector<uint8_t>& payload) {
        if (next >= sizes.size() || !test::CheckPatternPayload(Seed(channel, next), sizes[next], payload)) ++bad;
        ++next;
    }
};

uint64_t QueuedBytes(Connection& connection, size_t channel) {
    std::lock_guard<std::mutex> lock(connection.mutex);
    return connection.queues[channel].queuedBytes;
}

TEST(ConnectionLoad, FramesOfAllChannelsArriveCompleteAndInOrder) {
    test::LoopbackPair pair;
    auto nearSide = test::OpenPlaintextConnection(pair.TakeFirst());
    auto farSide = test::OpenPlaintextConnection(pair.TakeSecond());

    std::array<ChannelCheck, kChannelCount> farChecks, echoChecks;
    std::array<uint64_t, kChannelCount> totalBytes{};
    for (size_t channel = 0; channel < kChannelCount; ++channel) {
        farChecks[channel].sizes = echoChecks[channel].sizes = FrameSizes(channel);
        for (uint32_t size : farChecks[channel].sizes) totalBytes[channel] += size;
    }
    std::atomic<uint32_t> echoesReceived{0};

    Connection* echo = farSide.get();
    farSide->Start([&, echo](Channel channel, std::vector<uint8_t>&& payload) {
        farChecks[static_cast<size_t>(channel)].Take(static_cast<size_t>(channel), payload);
        // The echo waits like a producer: on a busy machine the near side's
        // reader can fall behind, and an echo that never waits would pass
        // the bound past which a peer counts as not reading.
        while (QueuedBytes(*echo, static_cast<size_t>(channel)) > kProducerBacklog && echo->open.load()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        echo->Send(channel, payload);
    });
    nearSide->Start([&](Channel channel, std::vector<uint8_t>&& payload) {
        echoChecks[static_cast<size_t>(channel)].Take(static_cast<size_t>(channel), payload);
        echoesReceived.fetch_add(1);
    });

    std::vector<std::thread> producers;
    for (size_t channel = 0; channel < kChannelCount; ++channel) {
        producers.emplace_back([&, channel] {
            const std::vector<uint32_t>& sizes = farChecks[channel].sizes;
            for (uint32_t index = 0; index < sizes.size(); ++index) {
                while (QueuedBytes(*nearSide, channel) > kProducerBacklog && nearSide->open.load()) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
                nearSide->Send(static_cast<Channel>(channel), test::PatternPayload(Seed(channel, index), sizes[index]));
            }
        });
    }
    for (std::thread& producer : producers) producer.join();
    // A side that closed (and says why) sends no more echoes.
    const auto allEchoed = [&] { return echoesReceived.load() == kChannelCount * kFramesPerChannel; };
    const bool complete =
        WaitUntil([&] { return allEchoed() || !nearSide->open.load() || !farSide->open.load(); },
                  std::chrono::seconds(240)) &&
        allEchoed();
    // Everything handed over has left both sides once the echoes are in.
    const bool drained = WaitUntil([&] {
        for (size_t channel = 0; channel < kChannelCount; ++channel) {
            if (QueuedBytes(*nearSide, channel) != 0 || QueuedBytes(*farSide, channel) != 0) return false;
        }
        return true;
    });
    EXPECT_TRUE(nearSide->open.load());
    EXPECT_TRUE(farSide->open.load());
    nearSide->Close();
    farSide->Close();

    ASSERT_TRUE(complete) << echoesReceived.load() << " echoes";
    EXPECT_TRUE(drained);
    for (size_t channel = 0; channel < kChannelCount; ++channel) {
        SCOPED_TRACE(::testing::Message() << "channel " << channel);
        EXPECT_EQ(farChecks[channel].next, kFramesPerChannel);
        EXPECT_EQ(farChecks[channel].bad, 0u);
        EXPECT_EQ(echoChecks[channel].next, kFramesPerChannel);
        EXPECT_EQ(echoChecks[channel].bad, 0u);
        EXPECT_EQ(nearSide->queues[channel].sentBytes.load(), totalBytes[channel]);
        EXPECT_EQ(farSide->queues[channel].sentBytes.load(), totalBytes[channel]);
        EXPECT_TRUE(nearSide->queues[channel].messages.empty());
        EXPECT_TRUE(farSide->queues[channel].messages.empty());
    }
}

}  // namespace
}  // namespace ksv::agent
