// The agent as a user runs it: exit codes and what it writes to the console.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/process_runner.h"
#include "tests/support/unread_consoles.h"
#include "transport/schannel_channel.h"
#include "transport/secure_channel.h"
#include "transport/send_all.h"
#include "transport/session_sockets.h"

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

// A folder would be ignored without a word, and a named pipe would hold the
// run before it listens; every command refuses both at once. A command word
// that is none still gets the usage text: the command line is wrong first.
TEST_F(AgentProcess, LogThatNamesAFolderOrANamedPipeIsRefusedAtStart) {
    std::filesystem::create_directories(dir_ / "folder");
    ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    const std::string data = (dir_ / "data").string();
    struct Case {
        std::string name;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"folder", "it is a folder; name a file in it"},
        {"pipe", "it is a named pipe, which would hold the agent until something reads it; name a regular file"},
    };
    for (const Case& c : cases) {
        const std::string log = (dir_ / c.name).string();
        for (const char* command : {"serve", "device-id", "selftest", "tls-selftest"}) {
            SCOPED_TRACE(c.name + " " + std::string(command));
            ksv::testing::ChildProcess agent(
                KSV_AGENT_BINARY, {command, "--insecure-plaintext", "--data-dir", data, "--port",
                                   std::to_string(ksv::test::FreeLoopbackPort()), "--log", log});
            ksv::testing::ProcessResult result;
            ASSERT_TRUE(agent.WaitFor(std::chrono::seconds(10), result)) << "still running";
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.standardError, "cannot write the log to " + log + ": " + c.reason + "\n");
            EXPECT_EQ(result.standardOutput, "");
        }
        SCOPED_TRACE(c.name + " bogus");
        const ksv::testing::ProcessResult bogus = Run({"bogus", "--log", log});
        EXPECT_EQ(bogus.exitCode, 2);
        EXPECT_EQ(bogus.standardError, kUsage);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "data"));
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "folder"));
}

// Started with standard output closed (`>&-`), as some launchers start a
// daemon: the log file must not become standard output, so it gets each line
// once and is rotated at its bound.
TEST_F(AgentProcess, WithStandardOutputClosedTheLogFileGetsEachLineOnceAndKeepsItsBound) {
    const auto log = dir_ / "agent.log";
    constexpr size_t kFull = 8388608 - 30;  // any line rotates it
    std::filesystem::resize_file((std::ofstream(log), log), kFull);
    ksv::testing::ChildOptions options;
    options.noStandardOutput = true;
    ksv::testing::ChildProcess agent(KSV_AGENT_BINARY,
                                     {"serve", "--insecure-plaintext", "--port",
                                      std::to_string(ksv::test::FreeLoopbackPort()), "--log", log.string()},
                                     options);
    const auto readLog = [&] {
        std::ifstream in(log, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (readLog().find("[agent] listening on") == std::string::npos && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    agent.Signal(SIGTERM);
    const ksv::testing::ProcessResult result = agent.Wait();
    EXPECT_EQ(result.exitCode, 1);
    const std::string text = readLog();
    const auto count = [&](const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("INF [agent] listening on 127.0.0.1 port"), 1u) << text;
    EXPECT_EQ(count("WRN [agent] SIGTERM received while waiting for a supporter; no session\n"), 1u) << text;
    EXPECT_EQ(std::filesystem::file_size(dir_ / "agent.log.1"), kFull);
}

// A standard output that is full from the start holds neither the connect
// lines (they go the log's way, which never waits) nor the listening, and
// SIGTERM ends the run at once. So too for a full terminal of another
// account, which cannot be opened anew and is written by a thread of its own.
TEST_F(AgentProcess, AFullStandardOutputDoesNotKeepServeFromListening) {
    const char* setpriv = "/usr/bin/setpriv";
    for (const bool otherAccount : {false, true}) {
        SCOPED_TRACE(otherAccount ? "a full terminal of another account" : "a full pipe, with the connect lines");
        if (otherAccount && (::geteuid() != 0 || !std::filesystem::exists(setpriv))) {
            GTEST_SKIP() << "needs root and setpriv to run as another account";
        }
        ksv::testing::FullPipe pipe;
        ksv::testing::UnreadTerminal terminal;
        ASSERT_TRUE(pipe.Ok() && terminal.Ok());
        terminal.Fill();
        ksv::testing::ChildOptions options;
        options.standardOutput = otherAccount ? terminal.Descriptor() : pipe.Descriptor();
        const auto log = dir_ / (otherAccount ? "other.log" : "agent.log");
        const std::string port = std::to_string(ksv::test::FreeLoopbackPort());
        std::vector<std::string> arguments = {"serve", "--port", port, "--log", log.string()};
        if (otherAccount) {
            std::filesystem::permissions(dir_, std::filesystem::perms::all);
            arguments.insert(arguments.end(), {"--insecure-plaintext"});
            arguments.insert(arguments.begin(),
                             {"--reuid=54332", "--regid=54332", "--clear-groups", KSV_AGENT_BINARY});
        } else {
            arguments.insert(arguments.end(), {"--data-dir", (dir_ / "data").string(), "--token", "t"});
        }
        ksv::testing::ChildProcess agent(otherAccount ? setpriv : KSV_AGENT_BINARY, arguments, options);
        const auto readLog = [&] {
            std::ifstream in(log, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (readLog().find("[agent] listening on") == std::string::npos &&
               std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_NE(readLog().find("INF [agent] listening on 127.0.0.1 port"), std::string::npos) << readLog();
        const auto signalled = std::chrono::steady_clock::now();
        agent.Signal(SIGTERM);
        ksv::testing::ProcessResult result;
        ASSERT_TRUE(agent.WaitFor(std::chrono::seconds(10), result)) << "SIGTERM did not end the run";
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(1));
        EXPECT_EQ(result.exitCode, 1);
    }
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

// Several first runs at once on a new data directory: one identity, the one
// that stays saved, whichever run made it.
TEST_F(AgentProcess, FirstRunsStartedTogetherShareOneSavedIdentity) {
    constexpr int kTries = 5;
    constexpr int kRuns = 4;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        SCOPED_TRACE(attempt);
        const std::string dataDir = (dir_ / ("data" + std::to_string(attempt))).string();
        std::vector<std::future<ksv::testing::ProcessResult>> runs;
        for (int i = 0; i < kRuns; ++i) {
            runs.push_back(std::async(std::launch::async, [&] { return Run({"device-id", "--data-dir", dataDir}); }));
        }
        std::vector<std::string> printed;
        for (auto& run : runs) {
            const ksv::testing::ProcessResult result = run.get();
            EXPECT_EQ(result.exitCode, 0) << result.standardError;
            printed.push_back(result.standardOutput);
        }
        const ksv::testing::ProcessResult saved = Run({"device-id", "--data-dir", dataDir});
        ASSERT_EQ(saved.exitCode, 0) << saved.standardError;
        for (const std::string& output : printed) EXPECT_EQ(output, saved.standardOutput);
        // Nothing of the losing runs is left beside the key.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dataDir), {}), 1);
    }
}

// Without a data directory to name, nothing may be written anywhere: not in
// the folder the agent was started from, nor in a guessable shared folder.
TEST_F(AgentProcess, DeviceIdRefusesAnEmptyDataDirectory) {
    const ksv::testing::ProcessResult result = Run({"device-id", "--data-dir", ""});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError,
              "could not load the device identity: no data directory (an empty path, or an account without a home "
              "folder): pass --data-dir PATH\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(AgentProcess, AccountWithoutAHomeFolderIsToldToNameADataDirectory) {
    // An account that the password database does not know, as in a container.
    constexpr int kUnknownUid = 54329;
    const char* setpriv = "/usr/bin/setpriv";
    if (::geteuid() != 0 || !std::filesystem::exists(setpriv)) GTEST_SKIP() << "needs root and setpriv";
    std::filesystem::permissions(dir_, std::filesystem::perms::all);
    const std::filesystem::path guessable = "/tmp/kestrava-" + std::to_string(kUnknownUid);
    std::filesystem::remove_all(guessable);
    const ksv::testing::ProcessResult result = ksv::testing::RunProcess(
        setpriv,
        {"--reuid=" + std::to_string(kUnknownUid), "--regid=" + std::to_string(kUnknownUid), "--clear-groups",
         KSV_AGENT_BINARY, "device-id"},
        dir_.string());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.standardError.find("no data directory (an empty path, or an account without a home folder): "
                                        "pass --data-dir PATH\n"),
              std::string::npos)
        << result.standardError;
    EXPECT_FALSE(std::filesystem::exists(guessable));
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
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

// A termination request while the one supporter is awaited ends the run
// within a second at every stage of the set-up, however far the peer got,
// with the same line and exit code as while listening.
TEST_F(AgentProcess, ATerminationSignalEndsTheSetUpPromptlyAtEveryStage) {
    using namespace std::chrono_literals;
    ksv::platform::Sockets& sockets = ksv::platform::GetSockets();
    struct Stage {
        const char* name;
        // What the peer does once connected; it may leave a channel to hold.
        std::function<std::unique_ptr<ksv::agent::SecureChannel>(ksv::platform::SocketHandle)> peer;
        // The agent's line that shows it waits at this stage.
        const char* reached;
    };
    const Stage stages[] = {
        {"listening", nullptr, "[agent] listening on 127.0.0.1"},
        {"TLS handshake",
         [](ksv::platform::SocketHandle socket) {
             // Three bytes of a record header, and then nothing.
             const uint8_t partial[] = {0x16, 0x03, 0x01};
             EXPECT_TRUE(ksv::agent::SendAll(socket, partial, sizeof partial));
             return std::unique_ptr<ksv::agent::SecureChannel>();
         },
         "[transport] accepted a connection from"},
        {"token owed",
         [](ksv::platform::SocketHandle socket) {
             std::string error;
             auto channel = ksv::agent::CreateClientChannel(socket, "", true, error);
             EXPECT_NE(channel, nullptr) << error;
             return channel;
         },
         "[transport] waiting for the session token"},
    };
    const std::pair<int, std::string> signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
    const std::string dataDir = (dir_ / "data").string();
    for (const Stage& stage : stages) {
        for (const auto& [signal, name] : signals) {
            SCOPED_TRACE(std::string(stage.name) + ", " + name);
            const uint16_t port = ksv::test::FreeLoopbackPort();
            ASSERT_NE(port, 0);
            ksv::testing::ChildProcess agent(
                KSV_AGENT_BINARY, {"serve", "--port", std::to_string(port), "--data-dir", dataDir, "--token", "t"});
            ASSERT_TRUE(agent.WaitForOutput("[agent] listening on", 20s)) << agent.OutputSoFar();
            ksv::platform::SocketHandle peer = ksv::platform::kInvalidSocket;
            std::unique_ptr<ksv::agent::SecureChannel> held;
            if (stage.peer) {
                // The listening line comes just before the listener exists.
                const auto giveUp = std::chrono::steady_clock::now() + 10s;
                for (;;) {
                    peer = sockets.OpenStream(ksv::platform::AddressFamily::IPv4);
                    if (sockets.Connect(peer, ksv::platform::Ipv4Loopback(port))) break;
                    sockets.Close(peer);
                    peer = ksv::platform::kInvalidSocket;
                    ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << agent.OutputSoFar();
                    std::this_thread::sleep_for(10ms);
                }
                ksv::agent::ConfigureSocket(peer);
                held = stage.peer(peer);
            }
            ASSERT_TRUE(agent.WaitForOutput(stage.reached, 20s)) << agent.OutputSoFar();
            // Long enough for the agent to be blocked in its wait.
            std::this_thread::sleep_for(200ms);
            const auto signalled = std::chrono::steady_clock::now();
            agent.Signal(signal);
            const ksv::testing::ProcessResult result = agent.Wait();
            const auto took = std::chrono::steady_clock::now() - signalled;
            held.reset();
            if (peer != ksv::platform::kInvalidSocket) sockets.Close(peer);
            EXPECT_LT(took, 1s);
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_NE(result.standardOutput.find("WRN [agent] " + name +
                                                 " received while waiting for a supporter; no session\n"),
                      std::string::npos)
                << result.standardOutput;
            EXPECT_EQ(result.standardOutput.find("could not accept a session"), std::string::npos)
                << result.standardOutput;
        }
    }
}

}  // namespace
