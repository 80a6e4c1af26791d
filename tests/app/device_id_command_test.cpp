#include "app/device_id_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "tests/support/temp_directory.h"

namespace ksv::agent {
namespace {

struct CommandRun {
    int exitCode;
    std::string out;
    std::string err;
};

CommandRun RunCommand(const std::wstring& dataDir) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int exitCode = DeviceIdCommand(dataDir);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    return {exitCode, out, err};
}

TEST(DeviceIdCommand, PrintsTheSameIdentityOnEveryRun) {
    test::TempDirectory folder;
    test::ScopedTestDataProtection protection;
    const CommandRun first = RunCommand(folder.Wide("data"));
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_EQ(first.err, "");
    EXPECT_TRUE(std::regex_match(
        first.out, std::regex("deviceId: [a-z2-7]{16}\n"
                              "publicKeyJwk: \\{\"kty\":\"EC\",\"crv\":\"P-256\",\"x\":\"[A-Za-z0-9_-]{43}\","
                              "\"y\":\"[A-Za-z0-9_-]{43}\"\\}\n")))
        << first.out;
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "data" / "device.key"));
    EXPECT_EQ(RunCommand(folder.Wide("data")).out, first.out);
}

TEST(DeviceIdCommand, FailuresGoToStandardErrorWithExitCodeOne) {
    test::TempDirectory folder;
    test::ScopedTestDataProtection protection;
    std::filesystem::create_directory(folder.path() / "data");
    std::ofstream(folder.path() / "data" / "device.key") << "not a protected key, but not empty either";
    const CommandRun damaged = RunCommand(folder.Wide("data"));
    EXPECT_EQ(damaged.exitCode, 1);
    EXPECT_EQ(damaged.out, "");
    EXPECT_EQ(damaged.err, "could not load the device identity: CryptUnprotectData failed (0x0000000D)\n");

    std::ofstream(folder.path() / "file") << "x";
    const CommandRun unwritable = RunCommand(folder.Wide("file/data"));
    EXPECT_EQ(unwritable.exitCode, 1);
    EXPECT_EQ(unwritable.out, "");
    EXPECT_EQ(unwritable.err,
              "[identity] could not restrict the data directory: SetNamedSecurityInfo failed (0x00000003)\n"
              "could not load the device identity: could not write device.key\n");
}

}  // namespace
}  // namespace ksv::agent
