// A viewer that floods the agent with messages that each cause log lines
// (repaints, monitor switches, quality reports, viewport changes) gets every
// one of those lines, the keyframe lines they cause included, within its
// kind's 10 lines a second; the rest are counted, none lost.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/log_rate_limiter.h"
#include "tests/support/capture_loop_harness.h"

namespace ksv::agent::testing {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// A message every 40 ms from 1500 ms on for 2 seconds: 50 of them, at 25 a
// second.
constexpr int kMessages = 50;
constexpr int64_t kFloodFrom = 1500;
constexpr int64_t kSpacing = 40;

struct LineCounts {
    // Lines of the kind that were written, keyframe lines after the first
    // frame's included.
    size_t written = 0;
    // Lines counted into "... N more in the last second".
    size_t held = 0;
};

LineCounts CountLines(const std::string& log, const std::string& kind, const std::vector<std::string>& lines) {
    LineCounts counts;
    std::istringstream in(log);
    std::string line;
    bool firstKeyframe = true;
    const std::string countMark = kind + " ... ";
    while (std::getline(in, line)) {
        if (const size_t at = line.find(countMark); at != std::string::npos) {
            unsigned long long more = 0;
            if (std::sscanf(line.c_str() + at + countMark.size(), "%llu more in the last second", &more) == 1) {
                counts.held += more;
            }
            continue;
        }
        if (line.find("[tiles] frame seq=") != std::string::npos && line.find(" keyframe") != std::string::npos) {
            // The session's first frame is no viewer's doing.
            if (!firstKeyframe) ++counts.written;
            firstKeyframe = false;
            continue;
        }
        for (const std::string& text : lines) {
            if (line.find(text) != std::string::npos) {
                ++counts.written;
                break;
            }
        }
    }
    return counts;
}

ControlMessage Repaint() {
    ControlMessage message;
    message.t = static_cast<int32_t>(ControlMessageType::Repaint);
    return message;
}

ControlMessage SelectMonitor(int32_t index) {
    ControlMessage message;
    message.t = static_cast<int32_t>(ControlMessageType::SelectMonitor);
    message.index = index;
    return message;
}

ControlMessage Report(const char* preset, int32_t viewportWidth) {
    ControlMessage message;
    message.t = static_cast<int32_t>(ControlMessageType::QualityReport);
    message.kbps = 8000;
    message.preset = preset;
    message.vw = viewportWidth;
    message.vh = viewportWidth / 5;
    return message;
}

struct FloodCase {
    std::string name;
    std::function<ControlMessage(int)> message;
    std::string kind;
    std::vector<std::string> lines;
    // Lines that each message writes, without the limit.
    size_t linesPerMessage;
    // The screen changes all through the flood, so that every frame goes
    // out (a new size alone sends nothing on a still screen).
    bool screenChanges = false;
};

uint32_t OtherBlocks(int32_t x, int32_t y) { return Blocks(x + 16, y); }

TEST(ViewerLogLimitsTest, AFloodOfMessagesGetsEveryLineItCausesWithinItsKindsLimit) {
    const std::vector<FloodCase> cases = {
        {"repaint requests", [](int) { return Repaint(); }, "[tiles] repaint requested by the supporter",
         {"[tiles] repaint requested by the supporter"}, 1},
        {"monitor switches", [](int i) { return SelectMonitor(i % 2 == 0 ? 0 : -1); },
         "[session] switched capture to monitor", {"[session] switched capture to monitor "}, 0},
        {"quality reports that change the preset", [](int i) { return Report(i % 2 == 0 ? "Balanced" : "High", 0); },
         "[quality] report", {"[quality] receive=", "[quality] tileQ="}, 2},
        {"viewport changes", [](int i) { return Report("High", i % 2 == 0 ? 640 : 0); }, "[session] streaming",
         {"[session] streaming "}, 0, true},
    };
    for (const FloodCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Wide enough that a 640-pixel viewport halves it.
        CaptureLoopHarness stage(1280, 256, Blocks);
        for (int i = 0; i < kMessages; ++i) stage.ControlAt(kFloodFrom + kSpacing * i, c.message(i));
        for (int64_t at = kFloodFrom; c.screenChanges && at < kFloodFrom + kSpacing * kMessages; at += 30) {
            stage.ShowAt(at, at % 60 == 0 ? ScreenPicture(Blocks) : ScreenPicture(OtherBlocks));
        }
        CaptureStdout();
        stage.Start();
        const bool ran = stage.RunUntil(5000);
        size_t keyframes = 0;
        for (const StreamFrame& frame : stage.Stream().Frames()) keyframes += frame.keyframe ? 1 : 0;
        stage.Finish();
        const std::string log = GetCapturedStdout();
        ASSERT_TRUE(ran);

        // A keyframe at about every iteration of the still screen (8 a
        // second), which takes in the messages that came since the last.
        EXPECT_GE(keyframes, 16u) << log;
        const LineCounts counts = CountLines(log, c.kind, c.lines);
        // The flood spans 2 seconds, so at most three of the kind's seconds.
        EXPECT_LE(counts.written, 3u * LogRateLimiter::kLinesPerSecond) << log;
        EXPECT_GT(counts.held, 0u);
        if (c.linesPerMessage > 0) {
            EXPECT_EQ(counts.written + counts.held, c.linesPerMessage * kMessages + keyframes - 1) << log;
        }
    }
}

}  // namespace
}  // namespace ksv::agent::testing
