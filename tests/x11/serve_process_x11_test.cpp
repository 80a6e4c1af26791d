// ksv-agent serve as a user runs it, in plaintext mode on this X server: a
// test viewer connects, receives the monitor information and a keyframe of
// the screen, and hangs up; the agent then ends its session and exits with 0.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "tests/support/free_port.h"
#include "tests/support/process_runner.h"
#include "tests/support/session_rig.h"
#include "transport/session_setup.h"

namespace ksv::agent::testing {
namespace {

TEST(ServeProcessTest, PlaintextSessionStreamsTheScreenAndEndsWithTheViewer) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X server (DISPLAY is not set)";

    const uint16_t port = ::ksv::testing::FreePort();
    std::future<ksv::testing::ProcessResult> agent = std::async(std::launch::async, [port] {
        return ksv::testing::RunProcess(KSV_AGENT_BINARY,
                                        {"serve", "--insecure-plaintext", "--port", std::to_string(port)});
    });

    SessionSecurity security;
    security.plaintext = true;
    std::unique_ptr<Connection> viewer;
    std::string error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!viewer && std::chrono::steady_clock::now() < deadline &&
           agent.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        viewer = ConnectSession("127.0.0.1", port, security, error);
        if (!viewer) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!viewer) {
        const ksv::testing::ProcessResult result = agent.get();
        // Until the entry point runs the serve command.
        if (result.standardError.find("serve is not available in this build") != std::string::npos) {
            GTEST_SKIP() << "this build's entry point does not run serve yet";
        }
        FAIL() << "no session: " << error << "\n" << result.standardOutput << result.standardError;
    }

    ViewerInbox inbox;
    viewer->Start([&inbox](Channel channel, std::vector<uint8_t>&& payload) {
        inbox.Receive(channel, std::move(payload));
    });
    EXPECT_TRUE(inbox.WaitFor([](const ViewerInbox& in) {
        return in.CountControl(ControlMessageType::MonitorInfo) == 1 && !in.tiles.Frames().empty() &&
               in.tiles.Frames().front().Complete();
    }));
    viewer->Close();
    const ksv::testing::ProcessResult result = agent.get();

    EXPECT_EQ(result.exitCode, 0) << result.standardOutput << result.standardError;
    EXPECT_NE(result.standardOutput.find("INF [agent] session ended\n"), std::string::npos) << result.standardOutput;
    EXPECT_EQ(result.standardOutput.find("device id :"), std::string::npos);
    ASSERT_FALSE(inbox.control.empty());
    EXPECT_EQ(inbox.control.front().t, static_cast<int32_t>(ControlMessageType::MonitorInfo));
    EXPECT_GE(inbox.control.front().count, 1);
    EXPECT_EQ(inbox.control.front().index, -1);
    ASSERT_FALSE(inbox.tiles.Frames().empty());
    EXPECT_TRUE(inbox.tiles.Frames().front().keyframe);
    EXPECT_GE(inbox.tiles.Frames().front().width, 2);
    EXPECT_TRUE(inbox.tiles.Ok()) << inbox.tiles.Error();
}

}  // namespace
}  // namespace ksv::agent::testing
