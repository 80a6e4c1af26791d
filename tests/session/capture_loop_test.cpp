// The capture loop on Desktop Duplication: a run of failed captures with its
// reattaches and heartbeats, and the way back from the full-frame path.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/status_codes.h"
#include "tests/support/reattach_lines.h"
#include "tests/support/session_rig.h"

namespace ksv::agent::testing {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

TEST(CaptureLoopTest, FailedCapturesReattachAfter100MsThenEvery500MsAndKeepTheChannelAlive) {
    SessionOptions options;
    options.monitor = 0;
    SessionRig rig(options);
    CaptureStdout();
    rig.Start();
    ASSERT_TRUE(rig.inbox.WaitFor([](const ViewerInbox& in) { return !in.tiles.Frames().empty(); }));
    size_t heartbeatsBefore = 0;
    rig.inbox.WaitFor([&](const ViewerInbox& in) { return (heartbeatsBefore = in.tiles.Heartbeats().size()), true; });
    // About two seconds of failures at 30 frames per second.
    for (int i = 0; i < 60; ++i) rig.machine.duplication().PushFailure(platform::duplication::kAccessLost);
    EXPECT_TRUE(rig.inbox.WaitFor(
        [&](const ViewerInbox& in) { return in.tiles.Heartbeats().size() >= heartbeatsBefore + 3; }));
    EXPECT_TRUE(rig.Sync());
    rig.Finish();
    const std::string log = GetCapturedStdout();

    EXPECT_NE(log.find("[session] capture monitor=0 bounds=(0,0) 256x128 virtual=(0,0) 512x128"), std::string::npos)
        << log;
    const std::vector<ReattachLine> lines = ReattachLines(log);
    ASSERT_GE(lines.size(), 2u) << log;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].attempt, static_cast<int>(i) + 1);
        // The first after 100 ms of failing, each further one 500 ms later.
        EXPECT_GE(lines[i].ms, 100 + 500 * static_cast<long long>(i));
        EXPECT_GE(lines[i].frames, 1);
    }
    EXPECT_TRUE(rig.inbox.tiles.Ok()) << rig.inbox.tiles.Error();
}

bool WaitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(CaptureLoopTest, FallsBackToTheFullFramePathAndProbesItsWayBackWhileTheScreenIsStill) {
    SessionOptions options;
    options.monitor = 0;
    SessionRig rig(options);
    CaptureStdout();
    rig.Start();
    ASSERT_TRUE(rig.inbox.WaitFor([](const ViewerInbox& in) { return !in.tiles.Frames().empty(); }));
    EXPECT_FALSE(rig.session->onGdi);

    // The duplication is lost and cannot be made again: the rebuild falls back.
    rig.machine.duplication().SetDeviceCreationFails(true);
    for (int i = 0; i < 10; ++i) rig.machine.duplication().PushFailure(platform::duplication::kAccessLost);
    EXPECT_TRUE(WaitUntil([&] { return rig.session->onGdi.load(); }));
    // Once duplication works again, a probe on the still screen takes it back.
    rig.machine.duplication().SetDeviceCreationFails(false);
    EXPECT_TRUE(WaitUntil([&] { return !rig.session->onGdi.load(); }));
    rig.Finish();
    const std::string log = GetCapturedStdout();

    const size_t fallback = log.find(
        "INF [session] DXGI Desktop Duplication unavailable (could not create a D3D11 device), falling back to GDI "
        "BitBlt\n");
    const size_t recovered =
        log.find("INF [session] Desktop Duplication recovered; back off the GDI full-frame path\n");
    ASSERT_NE(fallback, std::string::npos) << log;
    ASSERT_NE(recovered, std::string::npos) << log;
    EXPECT_LT(fallback, recovered);
    EXPECT_TRUE(rig.inbox.tiles.Ok()) << rig.inbox.tiles.Error();
}

}  // namespace
}  // namespace ksv::agent::testing
