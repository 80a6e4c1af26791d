// The capture loop's frame stream over a tile sender: the coder settings of
// each iteration reach the sender with the frame they code, and a raised
// frame is coded at max(tileQ, 85) for that frame only.
#include "session/sender_frame_stream.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/tiles/tile_stream_sender_rig.h"

namespace ksv::agent::testing {
namespace {

CoderSettings Coder(int32_t tileQ) {
    CoderSettings coder;
    // No lossless probe: every changed noise tile goes to the codec.
    coder.tiles = {.tileQ = tileQ, .paletteColors = 256, .losslessBudget = 0};
    return coder;
}

TEST(SenderFrameStreamTest, ARaisedFrameIsCodedAtLeastAt85ForThatFrameOnly) {
    SenderRig rig;
    SenderFrameStream stream(*rig.sender);
    NoiseFrame frame(128, 64);
    FrameOrder raisedKeyframe;
    raisedKeyframe.request = FrameRequest::Keyframe;
    raisedKeyframe.raised = true;

    // Two tiles per frame.
    EXPECT_GT(stream.Send(frame.View(), FrameOrder{}, Coder(72)).bytes, 0);
    rig.DrainAll();
    EXPECT_GT(stream.Send(frame.View(), raisedKeyframe, Coder(72)).bytes, 0);
    rig.DrainAll();
    frame.Repaint(0, 0, 128, 64, 2);
    EXPECT_GT(stream.Send(frame.View(), FrameOrder{}, Coder(72)).bytes, 0);
    rig.DrainAll();
    // Above 85 a raised frame keeps the settings' quality; a new setting
    // reaches the next frame.
    EXPECT_GT(stream.Send(frame.View(), raisedKeyframe, Coder(90)).bytes, 0);
    rig.DrainAll();
    frame.Repaint(0, 0, 128, 64, 3);
    EXPECT_GT(stream.Send(frame.View(), FrameOrder{}, Coder(55)).bytes, 0);

    EXPECT_EQ(rig.codec.Qualities('J'), (std::vector<int>{72, 72, 85, 85, 72, 72, 90, 90, 55, 55}));
}

}  // namespace
}  // namespace ksv::agent::testing
