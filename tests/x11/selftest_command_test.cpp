// The selftest command on the real X screen, run as a user runs it.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/process_runner.h"

// Last: it brings Xlib, whose macros clash with other headers.
#include "tests/support/x11_screen_test.h"

namespace {

uint32_t Mix(uint32_t value) {
    value ^= value >> 16;
    value *= 0x7feb352du;
    value ^= value >> 15;
    value *= 0x846ca68bu;
    return value ^ (value >> 16);
}

// Too colourful for the lossless budget: photographic tiles.
uint32_t Photo(int x, int y) { return Mix(static_cast<uint32_t>(x) * 977u + static_cast<uint32_t>(y) * 131u) & 0xFFFFFF; }

class SelftestOnPhotoTest : public ksv::agent::X11ScreenTest {};

TEST_F(SelftestOnPhotoTest, PhotographicTilesOfTheRealScreenAllDecode) {
    OpenScreen(WindowKind::Drawn);
    if (!display_) return;
    DrawPattern(Photo);
    const ksv::testing::ProcessResult result = ksv::testing::RunProcess(KSV_AGENT_BINARY, {"selftest"});
    ASSERT_EQ(result.exitCode, 0) << result.standardOutput << result.standardError;
    const std::string& out = result.standardOutput;
    EXPECT_NE(out.find("webp decode : round-trips\n"), std::string::npos) << out;
    std::smatch lossless;
    ASSERT_TRUE(std::regex_search(out, lossless, std::regex("lossless    : ([0-9]+) of 510 tiles")) ) << out;
    EXPECT_LT(std::stoi(lossless[1].str()), 510) << out;
    EXPECT_NE(out.find("decode      : 510/510 tiles decoded"), std::string::npos) << out;
    EXPECT_NE(out.find("\nSELFTEST OK\n"), std::string::npos) << out;
}

TEST(SelftestCommand, PassesOnTheLocalScreen) {
    const ksv::testing::ProcessResult result = ksv::testing::RunProcess(KSV_AGENT_BINARY, {"selftest"});
    ASSERT_EQ(result.exitCode, 0) << result.standardOutput << result.standardError;
    const std::string& out = result.standardOutput;
    EXPECT_NE(out.find("backend     : DXGI Desktop Duplication\n"), std::string::npos) << out;
    EXPECT_NE(out.find("monitors    : 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("geometry    : 1920x1080 at (0,0)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("jpeg codec  : WIC\n"), std::string::npos) << out;
    EXPECT_NE(out.find("webp decode : round-trips\n"), std::string::npos) << out;
    EXPECT_NE(out.find("grid        : 510 tiles (64x64 each)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("static frame: 0 tiles, 0 bytes (correct)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("preset High      : streams 1920x1080 (100% of the pixels)\n"), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("keyframe    : 510/510 tiles, [0-9]+ bytes in [0-9.]+ ms "
                                                  "\\([0-9.]+x smaller than raw\\)\n")))
        << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("decode      : 510/510 tiles decoded, [0-9]+ lossless tiles exact\n")))
        << out;
    const std::string verdict = "\nSELFTEST OK\n";
    ASSERT_GE(out.size(), verdict.size());
    EXPECT_EQ(out.substr(out.size() - verdict.size()), verdict);
}

TEST(SelftestCommand, StripsAreAsWideAsTheFrame) {
    const ksv::testing::ProcessResult result =
        ksv::testing::RunProcess(KSV_AGENT_BINARY, {"selftest", "--strips", "4"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_NE(result.standardOutput.find("grid        : 4 tiles (1920x270 each)\n"), std::string::npos)
        << result.standardOutput;
}

}  // namespace
