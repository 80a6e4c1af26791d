// The tile sender end to end over a real connection: the sender's messages go
// through a ChannelTransport, the writer thread and loopback TCP to a second
// connection that plays the viewer, where the stream reader checks them.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "capture/screen_capturer.h"
#include "tests/support/frame_view.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/tile_stream_reader.h"
#include "tests/transport/transport_test_helpers.h"
#include "tiles/tile_options.h"
#include "tiles/tile_stream_sender.h"
#include "tiles/wic_image_codec.h"
#include "transport/channel_transport.h"

namespace ksv::agent {
namespace {

// Keeps a copy of every message the sender hands over before passing it on,
// so that what the viewer got can be compared with what was sent.
class RecordingTransport final : public TileTransport {
public:
    RecordingTransport(std::unique_ptr<TileTransport> inner, std::vector<std::vector<uint8_t>>* sent)
        : inner(std::move(inner)), sent(sent) {}
    bool IsOpen() override { return inner->IsOpen(); }
    uint64_t QueuedBytes() override { return inner->QueuedBytes(); }
    std::string ProtocolId() override { return inner->ProtocolId(); }
    uint64_t SentBytes() override { return inner->SentBytes(); }
    void Send(std::span<const uint8_t> message) override {
        sent->emplace_back(message.begin(), message.end());
        inner->Send(message);
    }

private:
    std::unique_ptr<TileTransport> inner;
    std::vector<std::vector<uint8_t>>* sent;
};

// A desktop-like picture: flat panels, a gradient and a noisy photo area,
// so that palette, zlib and photographic tiles all occur.
class Desktop {
public:
    Desktop(int width, int height) : width(width), height(height), pixels(static_cast<size_t>(width) * height * 4) {
        Paint(0, 0, width, height, 0);
    }
    void Paint(int x0, int y0, int w, int h, uint32_t seed) {
        for (int y = y0; y < y0 + h && y < height; ++y) {
            for (int x = x0; x < x0 + w && x < width; ++x) {
                uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
                uint32_t v = static_cast<uint32_t>(x * 2654435761u) ^ static_cast<uint32_t>(y * 40503u) ^ (seed * 97u);
                v ^= v >> 15;
                if (x < width / 3) {  // flat panels
                    p[0] = static_cast<uint8_t>(40 + (y / 32) * 10 + seed);
                    p[1] = 60;
                    p[2] = static_cast<uint8_t>((x / 64) * 30);
                } else if (x < 2 * width / 3) {  // gradient
                    p[0] = static_cast<uint8_t>(x + seed);
                    p[1] = static_cast<uint8_t>(y);
                    p[2] = static_cast<uint8_t>(x + y);
                } else {  // noise
                    p[0] = static_cast<uint8_t>(v);
                    p[1] = static_cast<uint8_t>(v >> 8);
                    p[2] = static_cast<uint8_t>(v >> 16);
                }
                p[3] = 255;
            }
        }
    }
    CapturedFrame View() const { return testing::FrameOver(pixels, width, height); }

private:
    int width;
    int height;
    std::vector<uint8_t> pixels;
};

TEST(TileStreamOverConnection, ViewerGetsEveryMessageOfAValidStream) {
    test::LoopbackPair pair;
    auto agentSide = test::OpenPlaintextConnection(pair.TakeFirst());
    auto viewerSide = test::OpenPlaintextConnection(pair.TakeSecond());
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> received;
    uint64_t receivedBytes = 0;
    viewerSide->Start([&](Channel channel, std::vector<uint8_t>&& payload) {
        EXPECT_EQ(channel, Channel::Tiles);
        std::lock_guard<std::mutex> lock(mutex);
        receivedBytes += payload.size();
        received.push_back(std::move(payload));
    });
    agentSide->Start({});

    std::vector<std::vector<uint8_t>> sent;
    WicImageCodec codec;
    TileOptions options;
    auto transport = std::make_unique<ChannelTransport>(agentSide.get(), Channel::Tiles, kTileProtocolV3);
    ASSERT_EQ(transport->ProtocolId(), "kestrava.tiles.v3");
    TileStreamSender sender(std::make_unique<RecordingTransport>(std::move(transport), &sent), &codec, options);

    Desktop desktop(1280, 720);
    int framesWithTiles = 0;
    for (uint32_t step = 0; step < 24; ++step) {
        if (step > 0) desktop.Paint(static_cast<int>(step * 37) % 1000, static_cast<int>(step * 23) % 500, 300, 200, step);
        if (sender.SendFrame(desktop.View()) > 0) ++framesWithTiles;
        // Pumps as the capture loop does between its pacing sleeps.
        for (int round = 0; sender.HasPending() && round < 5000; ++round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sender.PumpPending();
        }
        ASSERT_FALSE(sender.HasPending());
    }
    EXPECT_GT(sender.SendHeartbeat(), 0);
    EXPECT_GE(framesWithTiles, 2);

    uint64_t sentBytes = 0;
    for (const auto& message : sent) sentBytes += message.size();
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return receivedBytes == sentBytes;
    }));
    // The writer counts a frame once its write has returned, which may be a
    // moment after the viewer has read it.
    EXPECT_TRUE(WaitUntil([&] { return agentSide->queues[1].sentBytes.load() == sentBytes; }));
    agentSide->Close();
    viewerSide->Close();

    EXPECT_EQ(received, sent);  // nothing lost, reordered or changed on the way
    ::ksv::agent::testing::TileStreamReader reader("kestrava.tiles.v3");
    EXPECT_TRUE(reader.ReadAll(received)) << reader.Error();
    EXPECT_TRUE(reader.Finish()) << reader.Error();
    ASSERT_EQ(static_cast<int>(reader.Frames().size()), framesWithTiles);
    EXPECT_TRUE(reader.Frames().front().keyframe);
    for (const auto& frame : reader.Frames()) EXPECT_TRUE(frame.Complete());
    EXPECT_EQ(reader.Heartbeats().size(), 1u);
    EXPECT_LE(reader.LongestMessage(), 16384u);
    EXPECT_GT(reader.Fragments(), 0u);  // the keyframe needs them
}

}  // namespace
}  // namespace ksv::agent
