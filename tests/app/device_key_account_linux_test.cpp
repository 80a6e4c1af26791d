// "device.key" as an ordinary account sees it: a key file that the account
// may not read stops every command that needs the identity, with the
// reason, and stays as it was; it is never replaced by a new identity.
// The tests run as root, so the agent runs as an account of the test's own
// (setpriv), with a home folder of its own from a password file that is
// bind-mounted over /etc/passwd inside a private mount namespace (unshare).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/process_runner.h"
#include "tests/support/temp_directory.h"

namespace {

using ksv::testing::ChildOptions;
using ksv::testing::ChildProcess;

constexpr int kAccount = 54331;

std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

class DeviceKeyAccountTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "running the agent as another account needs root";
        for (const char* tool : {"/usr/bin/setpriv", "/usr/bin/unshare"}) {
            if (!std::filesystem::exists(tool)) GTEST_SKIP() << tool << " is not installed";
        }
        std::filesystem::permissions(folder_.path(), std::filesystem::perms(0755));
        for (const std::filesystem::path& owned : {Home(), DataDir()}) {
            std::filesystem::create_directories(owned);
            ASSERT_EQ(::chown(owned.c_str(), kAccount, kAccount), 0);
        }
        std::ofstream(Passwd()) << ReadAll("/etc/passwd") << "ksvkey:x:" << kAccount << ":" << kAccount
                                << "::" << Home().string() << ":/bin/sh\n";
        const ksv::testing::ProcessResult probe = RunAsAccount({"/bin/true"});
        if (probe.exitCode != 0) {
            GTEST_SKIP() << "no private mount namespace here (" << probe.standardError << ")";
        }
    }

    // Runs the command as the account, inside a mount namespace whose
    // /etc/passwd knows it.
    // The command as the account: unshare's arguments. Each program execs
    // the next, so the process is the command's own.
    std::vector<std::string> AsAccount(const std::vector<std::string>& command) const {
        std::vector<std::string> arguments = {
            "-m", "/bin/sh", "-c",
            "mount --bind \"$0\" /etc/passwd && exec setpriv --reuid=" + std::to_string(kAccount) +
                " --regid=" + std::to_string(kAccount) + " --clear-groups \"$@\"",
            Passwd().string()};
        arguments.insert(arguments.end(), command.begin(), command.end());
        return arguments;
    }

    ksv::testing::ProcessResult RunAsAccount(const std::vector<std::string>& command) {
        return ksv::testing::RunProcess("/usr/bin/unshare", AsAccount(command), folder_.path().string());
    }

    std::vector<std::string> AgentCommand(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), KSV_AGENT_BINARY);
        arguments.insert(arguments.end(), {"--data-dir", DataDir().string()});
        return arguments;
    }

    // The agent as the account; killed when it has not ended within 20 s
    // (a serve that got an identity after all would wait for a supporter).
    ksv::testing::ProcessResult RunAgent(const std::vector<std::string>& arguments) {
        ChildOptions options;
        options.workingDirectory = folder_.path().string();
        ChildProcess agent("/usr/bin/unshare", AsAccount(AgentCommand(arguments)), options);
        agent.WaitForOutput("no such text: wait until the output ends", std::chrono::seconds(20));
        agent.Signal(SIGKILL);
        return agent.Wait();
    }

    std::filesystem::path Home() const { return folder_.path() / "home"; }
    std::filesystem::path DataDir() const { return folder_.path() / "data"; }
    std::filesystem::path KeyFile() const { return DataDir() / "device.key"; }
    std::filesystem::path Passwd() const { return folder_.path() / "passwd"; }

    ksv::test::TempDirectory folder_;
};

TEST_F(DeviceKeyAccountTest, AKeyFileTheAccountMayNotReadStopsEveryIdentityCommandAndIsKept) {
    const ksv::testing::ProcessResult first = RunAgent({"device-id"});
    ASSERT_EQ(first.exitCode, 0) << first.standardError;
    const std::string key = ReadAll(KeyFile());
    ASSERT_FALSE(key.empty());
    std::filesystem::permissions(KeyFile(), std::filesystem::perms::none);

    const std::string reason =
        "device.key exists but cannot be read (access denied, 0x00000005); it is left unchanged and no new "
        "identity is made";
    struct Case {
        std::vector<std::string> arguments;
        std::string line;  // on standard error, or in the log on standard output
        bool onStandardError;
    };
    const std::vector<Case> cases = {
        {{"device-id"}, "could not load the device identity: " + reason + "\n", true},
        {{"tls-selftest", "--port", std::to_string(ksv::test::FreeLoopbackPort())},
         "no device identity: " + reason + "\n", true},
        {{"serve", "--port", std::to_string(ksv::test::FreeLoopbackPort())},
         "WRN [agent] no device identity, so no TLS: " + reason + "\n", false},
    };
    for (const Case& c : cases) {
        const ksv::testing::ProcessResult result = RunAgent(c.arguments);
        EXPECT_EQ(result.exitCode, 1) << c.arguments[0];
        const std::string& text = c.onStandardError ? result.standardError : result.standardOutput;
        EXPECT_NE(text.find(c.line), std::string::npos) << c.arguments[0] << ": " << text;
        EXPECT_EQ(result.standardOutput.find("device id :"), std::string::npos) << c.arguments[0];
        EXPECT_EQ(ReadAll(KeyFile()), key) << c.arguments[0];
    }

    // Readable again: the same identity as before.
    std::filesystem::permissions(KeyFile(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const ksv::testing::ProcessResult again = RunAgent({"device-id"});
    EXPECT_EQ(again.exitCode, 0) << again.standardError;
    EXPECT_EQ(again.standardOutput, first.standardOutput);
}

}  // namespace
