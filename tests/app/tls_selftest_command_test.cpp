#include "app/tls_selftest_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "platform/socket.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/temp_directory.h"
#include "transport/tls_trace.h"
#include "tests/support/text_count.h"

namespace ksv::agent {
namespace {

// Runs the command in this process and returns what it printed (its report
// and the log lines, which also go to standard output).
std::string RunCapturingStdout(uint16_t basePort, const std::wstring& dataDir, int& exitCode) {
    testing::internal::CaptureStdout();
    exitCode = TlsSelftestCommand(basePort, dataDir);
    return testing::internal::GetCapturedStdout();
}

TEST(TlsSelftestCommandTest, AdmitsExactlyTheSessionsTheRulesAllow) {
    test::ScopedTestDataProtection protection;
    test::TempDirectory dataDir;
    int exitCode = -1;
    // Ports below the ephemeral range, so that no client socket of a test
    // running beside this one holds one of them.
    const std::string output = RunCapturingStdout(23410, dataDir.Wide(), exitCode);
    TlsTraceEnabled.store(false);

    EXPECT_EQ(exitCode, 0) << output;
    EXPECT_NE(output.find("device id : "), std::string::npos);
    EXPECT_NE(output.find("\ntoken     : "), std::string::npos);
    const char* rows[] = {
        "  correct pin and token        connected ok\n",
        "  wrong token                  refused   ok\n",
        "  empty token                  refused   ok\n",
        "  wrong pin                    refused   ok\n",
        "  no pin, not allowed          refused   ok\n",
        "  no pin, explicitly allowed   connected ok\n",
    };
    size_t last = 0;
    for (const char* row : rows) {
        const size_t at = output.find(row, last);
        ASSERT_NE(at, std::string::npos) << row << output;
        last = at;
    }
    EXPECT_EQ(test_support::Count(output, "      payload round trip: intact\n"), 2u);
    EXPECT_EQ(test_support::Count(output, "      server: the session token was rejected\n"), 2u);
    EXPECT_EQ(test_support::Count(output, "      client: device id mismatch: expected "), 1u);
    EXPECT_EQ(test_support::Count(output,
                    "      client: no device id to pin against (pass --pin <deviceId>, or --insecure-no-pin)\n"),
              1u);
    EXPECT_EQ(test_support::Count(output, "      server: the peer did not present a session token\n"), 2u);
    EXPECT_EQ(test_support::Count(output, "[tls] NOT PINNED: connected to device "), 1u);
    EXPECT_GT(test_support::Count(output, "[tls:server] handshake begin"), 0u);
    EXPECT_GT(test_support::Count(output, "[tls:client] handshake complete (peer="), 0u);
    const std::string ending = "\nTLS SELFTEST OK\n";
    ASSERT_GE(output.size(), ending.size());
    EXPECT_EQ(output.substr(output.size() - ending.size()), ending);
}

// A program that listens on one of the case ports and never answers: the
// agent cannot listen there and its client reaches the squatter instead.
// The case must fail with its reasons, and the run must end.
TEST(TlsSelftestCommandTest, SquattedCasePortFailsThatCaseAndTheRunEnds) {
    test::ScopedTestDataProtection protection;
    test::TempDirectory dataDir;
    const uint16_t basePort = test::FreeLoopbackPortsAbove(6);
    ASSERT_NE(basePort, 0);
    platform::Sockets& sockets = platform::GetSockets();
    const platform::SocketHandle squatter = sockets.OpenStream(platform::AddressFamily::IPv4);
    ASSERT_TRUE(sockets.Bind(squatter, platform::Ipv4Loopback(static_cast<uint16_t>(basePort + 2))) &&
                sockets.Listen(squatter, 4));
    testing::internal::CaptureStdout();
    const int exitCode = TlsSelftestCommand(basePort, dataDir.Wide(), std::chrono::milliseconds(500));
    const std::string output = testing::internal::GetCapturedStdout();
    TlsTraceEnabled.store(false);
    sockets.Close(squatter);

    EXPECT_EQ(exitCode, 1) << output;
    EXPECT_NE(output.find("  wrong token                  refused   UNEXPECTED\n"
                          "      client: the server did not finish the session set-up within 500 ms\n"
                          "      server: bind failed (WSA 10048)\n"),
              std::string::npos)
        << output;
    // The other cases ran as usual.
    EXPECT_NE(output.find("  empty token                  refused   ok\n"), std::string::npos) << output;
    EXPECT_EQ(test_support::Count(output, "      payload round trip: intact\n"), 2u) << output;
    EXPECT_NE(output.find("\nTLS SELFTEST FAILED\n"), std::string::npos) << output;
}

TEST(TlsSelftestCommandTest, GivesUpBeforeAnyCaseWithoutIdentityOrRoomForItsPorts) {
    test::ScopedTestDataProtection protection;
    struct Case {
        const char* name;
        uint16_t basePort;
        bool damagedKey;
        const char* error;
    };
    const Case cases[] = {
        {"undecryptable device.key", 23420, true, "no device identity: CryptUnprotectData failed (0x"},
        {"ports past 65535", 65530, false, "the six tls-selftest ports above --port 65530 must stay below 65536\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDirectory dataDir;
        if (c.damagedKey) {
            std::ofstream(dataDir.path() / "device.key", std::ios::binary) << "not a protected key";
        }
        testing::internal::CaptureStderr();
        int exitCode = -1;
        const std::string output = RunCapturingStdout(c.basePort, dataDir.Wide(), exitCode);
        const std::string errors = testing::internal::GetCapturedStderr();
        TlsTraceEnabled.store(false);
        EXPECT_EQ(exitCode, 1);
        EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
        EXPECT_EQ(output.find("TLS SELFTEST"), std::string::npos) << output;
        EXPECT_EQ(output.find("[tls:"), std::string::npos) << output;
    }
}

}  // namespace
}  // namespace ksv::agent
