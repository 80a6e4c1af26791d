#include "capture/monitors.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "capture/wide_to_utf8.h"
#include "tests/support/sim_capture_machine.h"

namespace ksv::agent {
namespace {

using platform::ScreenRect;
using platform::sim::SimMonitor;

struct LayoutCase {
    const char* name;
    std::vector<SimMonitor> system;   // in the order the system reports them
    std::vector<ScreenRect> sorted;  // the numbering the agent must give them
};

TEST(MonitorsTest, NumbersMonitorsByLeftThenTopEdge) {
    const ScreenRect primary{0, 0, 1920, 1080};
    const ScreenRect left{-1920, 0, 0, 1080};
    const ScreenRect above{0, -1080, 1920, 0};
    const ScreenRect right{1920, 200, 3200, 1224};
    const std::vector<LayoutCase> cases = {
        {"primary right of a monitor at negative x", {{primary}, {left}}, {left, primary}},
        {"stacked at the same left edge", {{primary}, {above}}, {above, primary}},
        {"single monitor", {{primary}}, {primary}},
        {"three, reported out of order", {{right}, {primary}, {left}}, {left, primary, right}},
        {"a monitor without information shifts the ones behind it", {{left}, {primary, true}, {right}}, {left, right}},
        {"no monitors", {}, {}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::SimCaptureMachine machine;
        machine.display().SetMonitors(c.system);
        const std::vector<ScreenRect> monitors = EnumerateMonitors();
        ASSERT_EQ(monitors.size(), c.sorted.size());
        for (size_t i = 0; i < monitors.size(); ++i) EXPECT_TRUE(monitors[i] == c.sorted[i]) << "index " << i;
        EXPECT_EQ(MonitorCount(), static_cast<int>(c.sorted.size()));
    }
}

TEST(MonitorsTest, MonitorCountMakesTheProcessDpiAwareBeforeEnumerating) {
    test_support::SimCaptureMachine machine;
    machine.display().SetMonitors({{{0, 0, 800, 600}}});
    EXPECT_EQ(MonitorCount(), 1);
    EXPECT_EQ(MonitorCount(), 1);
    EXPECT_EQ(machine.display().Calls(), (std::vector<std::string>{"per-monitor-dpi", "enumerate", "enumerate"}));
}

TEST(MonitorsTest, DpiAwarenessIsAskedForOnceEvenFromManyThreads) {
    for (bool perMonitorWorks : {true, false}) {
        SCOPED_TRACE(perMonitorWorks ? "per-monitor awareness granted" : "per-monitor awareness refused");
        test_support::SimCaptureMachine machine;
        machine.display().SetPerMonitorDpiSucceeds(perMonitorWorks);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) threads.emplace_back([] { EnsureDpiAwareness(); });
        for (std::thread& thread : threads) thread.join();
        EnsureDpiAwareness();
        EXPECT_EQ(machine.display().PerMonitorDpiCalls(), 1);
        // The older call is the fallback only.
        EXPECT_EQ(machine.display().SystemDpiCalls(), perMonitorWorks ? 0 : 1);
    }
}

TEST(WideToUtf8Test, ConvertsUtf16Text) {
    const wchar_t ascii[] = L"Intel(R) UHD Graphics";
    const wchar_t accented[] = {0x00E9, 0};
    const wchar_t surrogatePair[] = {0xD83D, 0xDE00, 0};  // U+1F600
    const wchar_t loneSurrogate[] = {L'a', 0xD800, L'b', 0};
    const wchar_t empty[] = {0};
    struct Case {
        const wchar_t* text;
        std::string utf8;
    };
    const std::vector<Case> cases = {
        {ascii, "Intel(R) UHD Graphics"},
        {accented, "\xC3\xA9"},
        {surrogatePair, "\xF0\x9F\x98\x80"},
        {loneSurrogate, "a\xEF\xBF\xBD" "b"},
        {empty, ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(WideToUtf8(c.text), c.utf8);
}

}  // namespace
}  // namespace ksv::agent
