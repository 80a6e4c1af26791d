// The capture loop's handle on its monitor: the input injector's rectangle
// follows the capturer's bounds through every way the capturer is made
// again (a rebuild after failures, the way back to Desktop Duplication).
#include "session/capture_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/log_rate_limiter.h"
#include "platform/sim/sim_input.h"
#include "session/control_message.h"
#include "session/input_injector.h"
#include "tests/support/sim_capture_machine.h"

namespace ksv::agent {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

class CaptureSourceTest : public ::testing::Test {
protected:
    // Where the viewer's bottom-right corner lands with the injector's
    // rectangle as it stands.
    platform::MouseRecord CornerLanding(InputInjector& injector) {
        ControlMessage corner;
        corner.t = static_cast<int32_t>(ControlMessageType::Mouse);
        corner.x = 65535;
        corner.y = 65535;
        const size_t before = input->Batches().size();
        injector.Post(corner);
        EXPECT_TRUE(input->WaitForBatches(before + 1, std::chrono::seconds(10)));
        return input->Records().back().mouse;
    }

    // The landing for an injector that streams exactly area.
    platform::MouseRecord LandingFor(const platform::ScreenRect& area) {
        InputInjector reference;
        reference.SetScreenRect(area.left, area.top, area.right - area.left, area.bottom - area.top);
        return CornerLanding(reference);
    }

    test_support::SimCaptureMachine machine;
    platform::sim::ScopedSimInput input;
    LogRateLimiter switchLines{"INF", "[session] switched capture to monitor"};
};

bool SameLanding(const platform::MouseRecord& a, const platform::MouseRecord& b) {
    return a.dx == b.dx && a.dy == b.dy;
}

TEST_F(CaptureSourceTest, TheInjectorFollowsBoundsThatARebuildChanges) {
    machine.SetMonitors({{0, 0, 256, 128}, {256, 0, 512, 128}});
    InputInjector injector;
    CaptureSource source(injector, switchLines);
    CaptureStdout();
    ASSERT_TRUE(source.Open(1));
    EXPECT_TRUE(SameLanding(CornerLanding(injector), LandingFor({256, 0, 512, 128})));

    // The second monitor grows while capture fails; the rebuild sees it.
    machine.SetMonitors({{0, 0, 256, 128}, {256, 0, 640, 200}});
    source.Rebuild(1);
    EXPECT_TRUE(SameLanding(CornerLanding(injector), LandingFor({256, 0, 640, 200})));
    GetCapturedStdout();
}

TEST_F(CaptureSourceTest, TheInjectorFollowsBoundsThatTheWayBackToDuplicationChanges) {
    machine.SetMonitors({{0, 0, 256, 128}, {256, 0, 512, 128}});
    machine.duplication().SetDeviceCreationFails(true);
    InputInjector injector;
    CaptureSource source(injector, switchLines);
    CaptureStdout();
    ASSERT_TRUE(source.Open(1));
    ASSERT_FALSE(source.OnDuplication());
    EXPECT_FALSE(source.RebuildOnDuplication());

    machine.SetMonitors({{0, 0, 256, 128}, {256, 0, 640, 200}});
    machine.duplication().SetDeviceCreationFails(false);
    ASSERT_TRUE(source.RebuildOnDuplication());
    EXPECT_TRUE(source.OnDuplication());
    EXPECT_TRUE(SameLanding(CornerLanding(injector), LandingFor({256, 0, 640, 200})));
    const std::string log = GetCapturedStdout();
    EXPECT_NE(log.find("[session] Desktop Duplication still unavailable ("), std::string::npos) << log;
}

}  // namespace
}  // namespace ksv::agent
