// End to end through the encoder, the sender and a slow channel: whatever
// frames are dropped on the way, once the channel has caught up the viewer's
// picture, painted from the stream alone, equals the screen to the byte.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/sim/sim_clock.h"
#include "tests/support/tile_stream_canvas.h"
#include "tests/tiles/tile_stream_sender_rig.h"

namespace ksv::agent {
namespace {

using testing::FakeTileTransport;
using testing::SenderRig;
using testing::TileStreamCanvas;
using testing::TileStreamReader;

// A desktop-like picture: flat areas, two-colour glyph runs and photo-like
// noise, changed a few rectangles at a time.
class Screen {
public:
    Screen(int width, int height) : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height * 4) {
        Fill(0, 0, width, height, 0xFF336699);
    }

    void Fill(int x, int y, int w, int h, uint32_t bgra) {
        ForEach(x, y, w, h, [&](int, int) { return bgra; });
    }
    void Glyphs(int x, int y, int w, int h, uint32_t seed) {
        ForEach(x, y, w, h, [&](int col, int row) {
            const uint32_t bits = (static_cast<uint32_t>(col / 2) * 2654435761u) ^ (static_cast<uint32_t>(row) * seed);
            return (bits >> 7) % 3 == 0 ? 0xFF101010u : 0xFFF0F0F0u;
        });
    }
    void Noise(int x, int y, int w, int h, std::mt19937& rng) {
        ForEach(x, y, w, h, [&](int, int) { return static_cast<uint32_t>(rng()) | 0xFF000000u; });
    }

    CapturedFrame View() const { return testing::FrameOver(pixels_, width_, height_); }
    const std::vector<uint8_t>& Pixels() const { return pixels_; }
    int Width() const { return width_; }
    int Height() const { return height_; }

private:
    template <typename Colour>
    void ForEach(int x, int y, int w, int h, Colour colour) {
        for (int row = std::max(y, 0); row < std::min(y + h, height_); ++row) {
            for (int col = std::max(x, 0); col < std::min(x + w, width_); ++col) {
                const uint32_t value = colour(col, row);
                std::memcpy(&pixels_[(static_cast<size_t>(row) * width_ + col) * 4], &value, 4);
            }
        }
    }

    int width_;
    int height_;
    std::vector<uint8_t> pixels_;
};

void ChangeSomething(Screen& screen, std::mt19937& rng) {
    const int changes = static_cast<int>(rng() % 4);
    for (int i = 0; i < changes; ++i) {
        const int x = static_cast<int>(rng() % screen.Width());
        const int y = static_cast<int>(rng() % screen.Height());
        const int w = 1 + static_cast<int>(rng() % 160);
        const int h = 1 + static_cast<int>(rng() % 120);
        switch (rng() % 4) {
            case 0: screen.Noise(x, y, w, h, rng); break;
            case 1: screen.Glyphs(x, y, w, h, rng()); break;
            default: screen.Fill(x, y, w, h, static_cast<uint32_t>(rng()) | 0xFF000000u); break;
        }
    }
}

class TileStreamPictureTest : public ::testing::TestWithParam<int> {
protected:
    platform::sim::ScopedSimClock clock;
};

TEST_P(TileStreamPictureTest, ViewerPictureCatchesUpWithTheScreen) {
    TileOptions options;
    options.strips = GetParam();
    SenderRig rig;
    // No codec: every tile is lossless, so the picture can be compared exactly.
    rig.sender = std::make_unique<TileStreamSender>(std::make_unique<FakeTileTransport>(rig.channel), nullptr, options);
    std::mt19937 rng(20261218);
    TileStreamReader reader;
    size_t readUpTo = 0;
    int64_t dropsSeen = 0;
    uint64_t lastDrop = 0;

    // The channel catches up, the screen is offered once more, and the
    // viewer's picture must then be the screen.
    auto catchUpAndCompare = [&](const Screen& screen, const std::string& when) {
        rig.DrainAll();
        rig.sender->SendFrame(screen.View());
        rig.DrainAll();
        for (; readUpTo < rig.channel->messages.size(); ++readUpTo) reader.Read(rig.channel->messages[readUpTo]);
        ASSERT_TRUE(reader.Ok()) << reader.Error();
        TileStreamCanvas canvas;
        ASSERT_TRUE(canvas.ApplyAll(reader.Frames())) << canvas.Error();
        ASSERT_EQ(canvas.Width(), screen.Width()) << when;
        ASSERT_EQ(canvas.Height(), screen.Height()) << when;
        EXPECT_TRUE(canvas.Pixels() == screen.Pixels()) << when;
    };

    Screen screen(320, 240);
    for (int step = 0; step < 80; ++step) {
        if (step == 40) {
            catchUpAndCompare(screen, "before the size change");
            screen = Screen(256, 200);
        }
        if (step == 60) rig.sender->RequestKeyframe();
        ChangeSomething(screen, rng);
        clock->Advance(std::chrono::milliseconds(33));
        rig.channel->Drain(rng() % 30000);  // a link slower than the changes
        rig.sender->SendFrame(screen.View());
        rig.sender->PumpPending();
        if (rig.sender->LastDropTick() != lastDrop) {
            lastDrop = rig.sender->LastDropTick();
            ++dropsSeen;
        }
    }
    catchUpAndCompare(screen, "at the end");
    EXPECT_GT(dropsSeen, 0) << "the channel never fell behind, so drops went untested";
    EXPECT_GT(reader.ReassembledMessages(), 0u);
    EXPECT_TRUE(reader.Finish()) << reader.Error();
}

INSTANTIATE_TEST_SUITE_P(Shapes, TileStreamPictureTest, ::testing::Values(0, 4, 7),
                         [](const auto& info) { return info.param == 0 ? std::string("Squares")
                                                                       : "Strips" + std::to_string(info.param); });

}  // namespace
}  // namespace ksv::agent
