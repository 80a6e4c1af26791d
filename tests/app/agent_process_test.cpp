// The agent as a user runs it: exit codes and what it writes to the console.
#include <gtest/gtest.h>

#include <filesystem>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/process_runner.h"

namespace {

const std::string kUsage =
    "Kestrava agent\n"
    "\n"
    "  ksv-agent serve [--port N] [--monitor N] [--view-only] [--relayed]\n"
    "                  [--strips N] [--log PATH]\n"
    "  ksv-agent device-id [--data-dir PATH]\n"
    "  ksv-agent selftest [--monitor N] [--strips N]\n";

class AgentProcess : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("ksv-agent-process-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    ksv::testing::ProcessResult Run(const std::vector<std::string>& arguments) {
        return ksv::testing::RunProcess(KSV_AGENT_BINARY, arguments, dir_.string());
    }

    std::filesystem::path dir_;
};

TEST_F(AgentProcess, UsageErrorsExitWithTwo) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;  // written before the usage text
    };
    const std::vector<Case> cases = {
        {{"serve", "extra"}, "unknown option: extra\n"},
        {{"--bogus"}, "unknown option: --bogus\n"},
        {{""}, ""},
        {{"Serve"}, ""},
        {{"help"}, ""},
        {{"--port", "0"}, ""},
        {{"--port", "65536"}, ""},
        {{"--port", "80x"}, ""},
        {{"--port"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        ksv::testing::ProcessResult result = Run(c.arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.standardError, c.message + kUsage);
        EXPECT_EQ(result.standardOutput, "");
    }
}

TEST_F(AgentProcess, LogFileIsOpenedBeforeTheCommandWordIsChecked) {
    ksv::testing::ProcessResult result = Run({"no-such-command", "--log", "x/y.log"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.standardError, kUsage);
    ASSERT_TRUE(std::filesystem::is_directory(dir_ / "x"));
    ASSERT_TRUE(std::filesystem::is_regular_file(dir_ / "x" / "y.log"));
    EXPECT_EQ(std::filesystem::file_size(dir_ / "x" / "y.log"), 0u);
}

TEST_F(AgentProcess, EmptyLogValueOpensNoFile) {
    ksv::testing::ProcessResult result = Run({"nothing", "--log", ""});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(AgentProcess, DeviceIdPrintsTheSameIdentityOnEveryRun) {
    const std::string dataDir = (dir_ / "data").string();
    const ksv::testing::ProcessResult first = Run({"device-id", "--data-dir", dataDir});
    ASSERT_EQ(first.exitCode, 0) << first.standardError;
    EXPECT_EQ(first.standardError, "");
    const std::regex expected(
        "deviceId: [a-z2-7]{16}\n"
        "publicKeyJwk: \\{\"kty\":\"EC\",\"crv\":\"P-256\",\"x\":\"[A-Za-z0-9_-]{43}\",\"y\":\"[A-Za-z0-9_-]{43}\"\\}\n");
    EXPECT_TRUE(std::regex_match(first.standardOutput, expected)) << first.standardOutput;
    EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / "data" / "device.key"));

    const ksv::testing::ProcessResult second = Run({"device-id", "--data-dir", dataDir, "--port", "1"});
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.standardOutput, first.standardOutput);
}

TEST_F(AgentProcess, DeviceIdRefusesAKeyFileItCannotDecrypt) {
    std::filesystem::create_directories(dir_ / "data");
    const std::string garbage = "not a protected key";
    std::ofstream(dir_ / "data" / "device.key", std::ios::binary) << garbage;
    const ksv::testing::ProcessResult result = Run({"device-id", "--data-dir", (dir_ / "data").string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_TRUE(std::regex_match(result.standardError,
                                 std::regex("could not load the device identity: CryptUnprotectData failed "
                                            "\\(0x[0-9A-F]{8}\\)\n")))
        << result.standardError;
    std::ifstream in(dir_ / "data" / "device.key", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
}

// The real default deadline, end to end: a peer that connects and stays
// silent costs the run its one attempt after 15 s, and serve exits with 1.
TEST_F(AgentProcess, ServeGivesUpOnASilentPeerAfterItsSetupDeadline) {
    const uint16_t port = ksv::test::FreeLoopbackPort();
    ASSERT_NE(port, 0);
    const std::string dataDir = (dir_ / "data").string();
    std::future<ksv::testing::ProcessResult> agent = std::async(std::launch::async, [&] {
        return Run({"serve", "--port", std::to_string(port), "--data-dir", dataDir});
    });
    ksv::platform::Sockets& sockets = ksv::platform::GetSockets();
    const ksv::platform::SocketHandle silent = sockets.OpenStream(ksv::platform::AddressFamily::IPv4);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool connected = false;
    while (!connected && std::chrono::steady_clock::now() < giveUp &&
           agent.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        connected = sockets.Connect(silent, ksv::platform::Ipv4Loopback(port));
    }
    EXPECT_TRUE(connected);
    // Bounded on our side too: a run that never ends loses its peer at last.
    const bool ended = agent.wait_for(std::chrono::seconds(90)) == std::future_status::ready;
    sockets.Close(silent);
    EXPECT_TRUE(ended);
    const ksv::testing::ProcessResult result = agent.get();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.standardOutput.find("WRN [transport] no session token from 127.0.0.1:"), std::string::npos)
        << result.standardOutput;
    EXPECT_NE(result.standardOutput.find(
                  "WRN [agent] could not accept a session: the peer did not present a session token within 15 s\n"),
              std::string::npos)
        << result.standardOutput;
}

}  // namespace
