// The serve command in this process on the simulated machine: a test viewer
// connects over loopback (plaintext and TLS), receives the monitor
// information and a keyframe, and hangs up; the command then ends the
// session and returns.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "app/serve_command.h"
#include "platform/sim/sim_clipboard.h"
#include "platform/sim/sim_input.h"
#include "platform/sim/sim_secure_attention.h"
#include "tests/support/free_port.h"
#include "tests/support/session_rig.h"
#include "tests/support/sim_capture_machine.h"
#include "tests/support/temp_directory.h"
#include "transport/session_setup.h"

namespace ksv::agent::testing {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Connects until the command listens (or a few seconds have passed).
std::unique_ptr<Connection> ConnectViewer(uint16_t port, const SessionSecurity& security, std::string& error) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::unique_ptr<Connection> connection = ConnectSession("127.0.0.1", port, security, error);
        if (connection || std::chrono::steady_clock::now() > deadline) return connection;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A viewer whose token is wrong connects and hangs up: the run that listens
// on port ends with 1.
void ConnectWithAWrongToken(uint16_t port) {
    SessionSecurity wrong;
    wrong.token = "not-the-token";
    wrong.allowUnpinned = true;
    std::string error;
    std::unique_ptr<Connection> viewer = ConnectViewer(port, wrong, error);
    if (viewer) viewer->Close();
}

class ServeCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        machine.SetMonitors({{0, 0, 256, 128}, {256, 0, 512, 128}});
        settings.port = ::ksv::test::FreeLoopbackPort();
        settings.dataDir = dataDir.Wide();
    }

    // Runs serve, lets a viewer connect with security, waits for the monitor
    // information and a keyframe, sends extra, hangs up; the command's exit code.
    int RunSession(const SessionSecurity& security, const std::function<void(Connection&)>& extra = {}) {
        std::future<int> serve = std::async(std::launch::async, [this] { return ServeCommand(settings); });
        std::string error;
        std::unique_ptr<Connection> viewer = ConnectViewer(settings.port, security, error);
        EXPECT_NE(viewer, nullptr) << error;
        if (viewer) {
            viewer->Start([this](Channel channel, std::vector<uint8_t>&& payload) {
                inbox.Receive(channel, std::move(payload));
            });
            EXPECT_TRUE(inbox.WaitFor([](const ViewerInbox& in) {
                return in.CountControl(ControlMessageType::MonitorInfo) == 1 && !in.tiles.Frames().empty();
            }));
            if (extra) extra(*viewer);
            viewer->Close();
        }
        return serve.get();
    }

    // A whole session with a viewer of this security: it ends normally.
    void ExpectASessionThatEnds(const SessionSecurity& security) {
        CaptureStdout();
        EXPECT_EQ(RunSession(security), 0);
        const std::string out = GetCapturedStdout();
        EXPECT_NE(out.find("INF [agent] session ended\n"), std::string::npos) << out;
    }

    test_support::SimCaptureMachine machine;
    platform::sim::ScopedSimInput input;
    platform::sim::ScopedSimClipboard clipboard;
    platform::sim::ScopedSimSecureAttention secureAttention;
    test::ScopedTestDataProtection protection;
    test::TempDirectory dataDir;
    ServeSettings settings;
    ViewerInbox inbox;
};

TEST_F(ServeCommandTest, PlaintextSessionRunsOnLoopbackAndEndsWhenTheViewerHangsUp) {
    settings.insecurePlaintext = true;
    settings.listenLan = true;  // plaintext never listens beyond this machine
    SessionSecurity security;
    security.plaintext = true;
    CaptureStdout();
    const int exitCode = RunSession(security, [](Connection& viewer) {
        // Payloads on channels other than control are ignored without a word.
        const uint8_t junk[] = {1, 2, 3};
        viewer.Send(Channel::Tiles, junk);
        viewer.Send(static_cast<Channel>(2), junk);
        viewer.Send(static_cast<Channel>(3), junk);
    });
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(exitCode, 0);

    const size_t warning = out.find("WRN [agent] --insecure-plaintext: no TLS and no token. Loopback testing only.\n");
    const size_t listening =
        out.find("INF [agent] listening on 127.0.0.1 port " + std::to_string(settings.port) + " for one supporter\n");
    const size_t from = out.find("INF [agent] session from 127.0.0.1:");
    const size_t ended = out.find("INF [agent] session ended\n");
    ASSERT_NE(warning, std::string::npos) << out;
    ASSERT_NE(listening, std::string::npos) << out;
    ASSERT_NE(from, std::string::npos) << out;
    ASSERT_NE(ended, std::string::npos) << out;
    EXPECT_LT(warning, listening);
    EXPECT_LT(listening, from);
    EXPECT_LT(from, ended);
    EXPECT_EQ(out.find("device id :"), std::string::npos);
    EXPECT_EQ(out.find("ALL interfaces"), std::string::npos);
    EXPECT_EQ(out.find("bad control message"), std::string::npos);
    EXPECT_EQ(inbox.control.front().count, 2);
    EXPECT_TRUE(inbox.tiles.Frames().front().keyframe);
}

TEST_F(ServeCommandTest, TlsSessionPrintsTheConnectLineAndNeedsTheToken) {
    settings.token = "given-token-used-unchanged";
    CaptureStdout();
    std::future<int> refused = std::async(std::launch::async, [this] { return ServeCommand(settings); });
    ConnectWithAWrongToken(settings.port);
    EXPECT_EQ(refused.get(), 1);
    std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("WRN [agent] could not accept a session: the session token was rejected\n"),
              std::string::npos)
        << out;

    // The identity was made on the first run and is the same now.
    const size_t idAt = out.find("  device id : ");
    ASSERT_NE(idAt, std::string::npos) << out;
    const std::string deviceId = out.substr(idAt + 14, 16);
    EXPECT_NE(out.find("  token     : given-token-used-unchanged\n"), std::string::npos);
    EXPECT_NE(out.find("  connect   : ksv-view 127.0.0.1 --port " + std::to_string(settings.port) + " --pin " +
                       deviceId + " --token given-token-used-unchanged\n\n"),
              std::string::npos)
        << out;

    settings.port = ::ksv::test::FreeLoopbackPort();
    SessionSecurity security;
    security.token = settings.token;
    security.pin = deviceId;
    ExpectASessionThatEnds(security);
}

// The token message carries at most 128 bytes: a token of 128 admits its
// viewer, a longer one is refused before anything is made or listened for.
TEST_F(ServeCommandTest, ATokenNoViewerCouldPresentIsRefusedAtStart) {
    settings.token = std::string(129, 't');
    CaptureStdout();
    std::future<int> serve = std::async(std::launch::async, [this] { return ServeCommand(settings); });
    // Should it listen after all, a viewer ends the run.
    if (serve.wait_for(std::chrono::seconds(5)) != std::future_status::ready) ConnectWithAWrongToken(settings.port);
    EXPECT_EQ(serve.get(), 1);
    const std::string out = GetCapturedStdout();
    // That one line and nothing else: no identity, no connect line, no listening.
    EXPECT_NE(out.find(" WRN [agent] the --token value is 129 bytes long, but a viewer can present at most 128 bytes; "
                       "refusing to listen with a token that no viewer can send\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_TRUE(std::filesystem::is_empty(dataDir.path()));

    settings.token = std::string(128, 't');
    SessionSecurity security;
    security.token = settings.token;
    security.allowUnpinned = true;
    ExpectASessionThatEnds(security);
}

TEST_F(ServeCommandTest, GeneratedTokenAndLanListeningAreAnnounced) {
    settings.listenLan = true;
    // Something already holds the port, so no session can be accepted.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(settings.port);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    CaptureStdout();
    const int exitCode = ServeCommand(settings);
    const std::string out = GetCapturedStdout();
    ::close(holder);

    EXPECT_EQ(exitCode, 1);
    const size_t tokenAt = out.find("  token     : ");
    ASSERT_NE(tokenAt, std::string::npos) << out;
    const std::string token = out.substr(tokenAt + 14, out.find('\n', tokenAt) - tokenAt - 14);
    EXPECT_EQ(token.size(), 26u);
    EXPECT_NE(out.find("  connect   : ksv-view <this-machine> --port " + std::to_string(settings.port)),
              std::string::npos);
    EXPECT_NE(out.find(" --token " + token + "\n\n"), std::string::npos);
    EXPECT_NE(out.find("WRN [agent] listening on ALL interfaces, port " + std::to_string(settings.port) +
                       ". Anyone who can reach this port may attempt a session; the token is what stops them.\n"),
              std::string::npos);
    EXPECT_NE(out.find("WRN [agent] could not accept a session: bind failed (WSA "), std::string::npos) << out;
}

}  // namespace
}  // namespace ksv::agent::testing
