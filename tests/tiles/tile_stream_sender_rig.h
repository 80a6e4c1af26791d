// What the sender tests share: a sender over a fake transport and a fake
// codec, noise frames whose tiles the tests repaint, and a check that runs
// the stream reader over everything the sender handed to its transport.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/screen_capturer.h"
#include "tests/support/fake_tile_image_codec.h"
#include "tests/support/fake_tile_transport.h"
#include "tests/support/frame_view.h"
#include "tests/support/tile_stream_reader.h"
#include "tiles/tile_kind.h"
#include "tiles/tile_options.h"
#include "tiles/tile_stream_sender.h"

namespace ksv::agent::testing {

// A BGRA frame of noise: every tile has far more than 256 colours, so with a
// codec and the lossless probe off each changed tile goes to the codec.
class NoiseFrame {
public:
    NoiseFrame(int width, int height, uint32_t seed = 1) : width_(width), height_(height) {
        pixels_.resize(static_cast<size_t>(width) * height * 4);
        Repaint(0, 0, width, height, seed);
    }

    void Repaint(int x, int y, int w, int h, uint32_t seed) {
        for (int row = y; row < y + h && row < height_; ++row) {
            for (int col = x; col < x + w && col < width_; ++col) {
                uint32_t v = (static_cast<uint32_t>(row) * 73856093u) ^ (static_cast<uint32_t>(col) * 19349663u) ^
                             (seed * 83492791u);
                v ^= v >> 13;
                v *= 0x5bd1e995u;
                v ^= v >> 15;
                uint8_t* p = &pixels_[(static_cast<size_t>(row) * width_ + col) * 4];
                p[0] = static_cast<uint8_t>(v);
                p[1] = static_cast<uint8_t>(v >> 8);
                p[2] = static_cast<uint8_t>(v >> 16);
                p[3] = 255;
            }
        }
    }

    CapturedFrame View() const { return FrameOver(pixels_, width_, height_); }

private:
    int width_;
    int height_;
    std::vector<uint8_t> pixels_;
};

// One sender with its channel and a codec whose output sizes the test
// decides (1000-byte JPEGs and 500-byte WebPs unless it says otherwise).
struct SenderRig {
    std::shared_ptr<FakeTileChannel> channel = std::make_shared<FakeTileChannel>();
    ksv::testing::FakeTileImageCodec codec;
    std::unique_ptr<TileStreamSender> sender;

    // Square tiles of 64; the lossless probe off so that the codec decides
    // every tile's size.
    static TileOptions DefaultOptions() {
        TileOptions options;
        options.losslessBudget = 0;
        return options;
    }

    explicit SenderRig(const std::string& protocolId = "kestrava.tiles.v3", TileOptions options = DefaultOptions()) {
        codec.jpegSize = [](int, int, int) { return size_t{1000}; };
        codec.webpSize = [](int, int, int) { return size_t{500}; };
        channel->protocolId = protocolId;
        sender = std::make_unique<TileStreamSender>(std::make_unique<FakeTileTransport>(channel), &codec, options);
    }

    int64_t Send(const NoiseFrame& frame) { return sender->SendFrame(frame.View()); }

    // Lets the channel write everything and pumps until nothing is queued
    // or the channel has closed.
    void DrainAll() {
        for (int rounds = 0; rounds < 100000; ++rounds) {
            channel->Drain(channel->queued);
            if (!sender->HasPending() || !channel->open) return;
            sender->PumpPending();
        }
        ADD_FAILURE() << "the sender never emptied its queue";
    }

    // Reads everything the transport was given; when the channel is still
    // open, the queue is drained first and every frame must be whole.
    TileStreamReader ReadStream() {
        if (channel->open) DrainAll();
        const bool open = channel->open;
        TileStreamReader reader(channel->protocolId);
        reader.ReadAll(channel->messages);
        reader.Finish(!open);
        return reader;
    }
};

}  // namespace ksv::agent::testing
