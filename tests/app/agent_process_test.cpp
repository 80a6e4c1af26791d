// The agent as a user runs it: exit codes and what it writes to the console.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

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

}  // namespace
