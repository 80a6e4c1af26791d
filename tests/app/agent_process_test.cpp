// The agent as a user runs it: exit codes and what it writes to the console.
#include <gtest/gtest.h>

#include <filesystem>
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

}  // namespace
