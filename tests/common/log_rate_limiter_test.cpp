#include "common/log_rate_limiter.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/clock.h"

namespace ksv::agent {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

class SetClock final : public platform::Clock {
public:
    uint64_t TickCount64() override { return nowMs; }
    std::chrono::steady_clock::time_point SteadyNow() override {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(nowMs));
    }
    void SleepFor(std::chrono::milliseconds duration) override { nowMs += static_cast<uint64_t>(duration.count()); }
    uint64_t nowMs = 5000;
};

class LogRateLimiterTest : public ::testing::Test {
protected:
    void SetUp() override { platform::InstallClock(&clock); }
    void TearDown() override { platform::InstallClock(nullptr); }

    // How many of count calls were let through.
    int AdmitMany(LogRateLimiter& limiter, int count) {
        int admitted = 0;
        for (int i = 0; i < count; ++i) admitted += limiter.Admit() ? 1 : 0;
        return admitted;
    }

    SetClock clock;
};

const std::regex kCountLine("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} WRN \\[session\\] bad control message "
                            "\\.\\.\\. 15 more in the last second\n");

TEST_F(LogRateLimiterTest, AFewLinesASecondPassAndTheRestAreCountedOnceTheSecondHasPassed) {
    LogRateLimiter limiter("WRN", "[session] bad control message");
    CaptureStdout();
    EXPECT_EQ(AdmitMany(limiter, 25), LogRateLimiter::kLinesPerSecond);
    clock.nowMs += 999;
    limiter.Flush();
    EXPECT_EQ(GetCapturedStdout(), "");  // the second still runs

    CaptureStdout();
    clock.nowMs += 1;
    limiter.Flush();
    limiter.Flush();
    EXPECT_TRUE(std::regex_match(GetCapturedStdout(), kCountLine));

    // A new second lets lines through again, and a quiet one writes nothing.
    CaptureStdout();
    EXPECT_EQ(AdmitMany(limiter, 3), 3);
    clock.nowMs += 5000;
    limiter.Flush();
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(LogRateLimiterTest, TheCountComesBeforeTheNextLineOrWhenTheSourceEnds) {
    LogRateLimiter limiter("WRN", "[session] bad control message");
    CaptureStdout();
    AdmitMany(limiter, 25);
    clock.nowMs += 1500;
    EXPECT_TRUE(limiter.Admit());
    EXPECT_TRUE(std::regex_match(GetCapturedStdout(), kCountLine));

    CaptureStdout();
    AdmitMany(limiter, 24);
    limiter.Flush(true);
    EXPECT_TRUE(std::regex_match(GetCapturedStdout(), kCountLine));
}

TEST_F(LogRateLimiterTest, LinesWrittenTogetherPassWholeAndEachCounts) {
    LogRateLimiter limiter("INF", "[quality] report");
    CaptureStdout();
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(limiter.Admit(2));
    EXPECT_TRUE(limiter.Admit());
    // Nine lines this second: a pair no longer fits, a single line does.
    EXPECT_FALSE(limiter.Admit(2));
    EXPECT_TRUE(limiter.Admit());
    EXPECT_FALSE(limiter.Admit());
    clock.nowMs += 1000;
    limiter.Flush();
    EXPECT_NE(GetCapturedStdout().find(" INF [quality] report ... 3 more in the last second\n"), std::string::npos);
}

}  // namespace
}  // namespace ksv::agent
