// The selftest command on a simulated screen of photographic content: the
// JPEG and WebP decodes run on real coded tiles, and a codec whose tiles do
// not decode fails the verdict.
#include "app/selftest_command.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/sim/sim_jpeg_library.h"
#include "tests/support/sim_capture_machine.h"

namespace ksv::agent {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

uint32_t Mix(uint32_t value) {
    value ^= value >> 16;
    value *= 0x7feb352du;
    value ^= value >> 15;
    value *= 0x846ca68bu;
    return value ^ (value >> 16);
}

// Too colourful for palettes and the lossless budget: photographic tiles.
uint32_t Photo(int32_t x, int32_t y) {
    return 0xFF000000u | (Mix(static_cast<uint32_t>(x) * 977u + static_cast<uint32_t>(y) * 131u) & 0xFFFFFFu);
}

class SelftestCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        const platform::ScreenRect screen{0, 0, 640, 384};
        machine.SetMonitors({screen});
        machine.surfaces().SetScreen(0, 0, 640, 384, Photo);
        machine.duplication().SetOutputs({{screen}}, Photo);
        machine.duplication().PushImage();
    }

    int Run(std::string& out) {
        CaptureStdout();
        const int result = SelftestCommand(-1, 0);
        out = GetCapturedStdout();
        return result;
    }

    test_support::SimCaptureMachine machine;
};

TEST_F(SelftestCommandTest, PhotographicTilesAreDecodedAndTheVerdictIsOk) {
    std::string out;
    EXPECT_EQ(Run(out), 0) << out;
    EXPECT_NE(out.find("jpeg codec  : WIC\n"), std::string::npos) << out;
    EXPECT_NE(out.find("webp decode : round-trips\n"), std::string::npos) << out;
    EXPECT_NE(out.find("grid        : 60 tiles (64x64 each)\n"), std::string::npos) << out;
    // Every tile is photographic, and every one of them decodes.
    EXPECT_NE(out.find("lossless    : 0 of 60 tiles sent as perfect pixels\n"), std::string::npos) << out;
    EXPECT_NE(out.find("decode      : 60/60 tiles decoded, 0 lossless tiles exact\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nSELFTEST OK\n"), std::string::npos) << out;
}

TEST_F(SelftestCommandTest, TilesThatDoNotDecodeFailTheVerdict) {
    // This codec's files are not images: no photographic tile decodes.
    platform::sim::ScopedSimJpegLibrary jpeg;
    std::string out;
    EXPECT_EQ(Run(out), 1) << out;
    EXPECT_NE(out.find("decode      : 0/60 tiles decoded, 0 lossless tiles exact\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nSELFTEST FAILED\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace ksv::agent
