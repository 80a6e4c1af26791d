#include "common/logger.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include "platform/standard_stream.h"
#include "platform/text.h"
#include "tests/support/text_count.h"

namespace ksv::agent {
namespace {

constexpr size_t kTimestampAndLevel = 23 + 1 + 3 + 1;  // "YYYY-MM-DD hh:mm:ss.mmm INF "

using test_support::Count;

std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class LoggerFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("ksv-logger-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        ::testing::internal::CaptureStdout();
    }
    void TearDown() override {
        if (capturing_) ::testing::internal::GetCapturedStdout();
        std::filesystem::remove_all(dir_);
    }

    std::wstring Wide(const std::filesystem::path& path) { return platform::Utf8ToUtf16(path.string()); }

    // A text that makes a whole line (without its newline) exactly n bytes long.
    static std::string TextForLine(size_t n) { return std::string(n - kTimestampAndLevel, 'x'); }

    // Stops the capture for a test that owns standard output itself.
    void StopCapture() {
        ::testing::internal::GetCapturedStdout();
        capturing_ = false;
    }

    std::filesystem::path dir_;
    bool capturing_ = true;
};

TEST(LoggerLine, TimestampLevelAndUnchangedText) {
    Logger logger;
    ::testing::internal::CaptureStdout();
    logger.Write("INF", "[agent] 100% done");
    logger.Warn("[tiles] %d frames", 12);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::regex expected(
        "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} INF \\[agent\\] 100% done\n"
        "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} WRN \\[tiles\\] 12 frames\n");
    EXPECT_TRUE(std::regex_match(out, expected)) << out;
}

TEST(LoggerLine, FormatThatFailsGivesAnEmptyText) {
    Logger logger;
    ::testing::internal::CaptureStdout();
    logger.Info("%ls", L"\xD800");  // an unpaired surrogate cannot be formatted
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(out.size(), kTimestampAndLevel + 1);
    EXPECT_EQ(out.substr(23), " INF \n");
}

TEST_F(LoggerFile, CreatesMissingFoldersAndAnEmptyFile) {
    Logger logger;
    const auto path = dir_ / "a" / "b" / "agent.log";
    logger.OpenFile(Wide(path));
    ASSERT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    logger.Info("[agent] hello");
    const std::string content = Read(path);
    EXPECT_EQ(content.size(), kTimestampAndLevel + 13 + 1);
    EXPECT_EQ(content.substr(kTimestampAndLevel - 4), "INF [agent] hello\n");
}

TEST_F(LoggerFile, AppendsToAnExistingFileWhoseSizeCounts) {
    std::filesystem::create_directories(dir_);
    const auto path = dir_ / "agent.log";
    const size_t limit = 200;
    const size_t line = 60;
    // 200 - 60 - 2 = 138 bytes already there: one line of 60 still fits.
    std::ofstream(path, std::ios::binary) << std::string(limit - line - 2, 'p');
    Logger logger;
    logger.OpenFile(Wide(path));
    logger.SetFileLimitForTests(limit);
    logger.Write("INF", TextForLine(line));
    EXPECT_EQ(std::filesystem::file_size(path), limit - 1);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "agent.log.1"));
    EXPECT_EQ(Read(path).substr(0, limit - line - 2), std::string(limit - line - 2, 'p'));

    // The next line would reach the limit: the file moves to ".1" first.
    logger.Write("INF", TextForLine(line));
    EXPECT_EQ(std::filesystem::file_size(dir_ / "agent.log.1"), limit - 1);
    EXPECT_EQ(std::filesystem::file_size(path), line + 1);
}

// A line that would bring the file to its limit exactly goes to a new file.
TEST_F(LoggerFile, NeverReachesItsLimitExactly) {
    std::filesystem::create_directories(dir_);
    const auto path = dir_ / "agent.log";
    const size_t limit = 200;
    const size_t line = 60;
    std::ofstream(path, std::ios::binary) << std::string(limit - line - 1, 'p');
    Logger logger;
    logger.OpenFile(Wide(path));
    logger.SetFileLimitForTests(limit);
    logger.Write("INF", TextForLine(line));
    EXPECT_EQ(std::filesystem::file_size(dir_ / "agent.log.1"), limit - line - 1);
    EXPECT_EQ(std::filesystem::file_size(path), line + 1);
}

// A terminal, /dev/null or a link to one is written as it is: never
// measured against the limit, moved, removed or replaced.
TEST_F(LoggerFile, ALogTargetThatIsNoRegularFileIsNeverRotated) {
    std::filesystem::create_directories(dir_);
    const auto link = dir_ / "agent.log";
    std::filesystem::create_symlink("/dev/null", link);
    Logger logger;
    logger.OpenFile(Wide(link));
    logger.SetFileLimitForTests(200);
    for (int i = 0; i < 100; ++i) logger.Info("[agent] line %03d %s", i, std::string(40, 'x').c_str());
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::read_symlink(link), "/dev/null");
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "agent.log.1"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();  // for TearDown
    EXPECT_EQ(Count(out, "INF [agent] line "), 100u);
    EXPECT_EQ(out.find("WRN"), std::string::npos) << out;
}

TEST_F(LoggerFile, OverlongLineRotatesEvenAnEmptyFileAndReplacesTheOlderOne) {
    std::filesystem::create_directories(dir_);
    const auto path = dir_ / "agent.log";
    std::ofstream(dir_ / "agent.log.1", std::ios::binary) << "old";
    const size_t limit = 100;
    Logger logger;
    logger.OpenFile(Wide(path));
    logger.SetFileLimitForTests(limit);

    logger.Write("INF", TextForLine(limit - 2));  // 0 + 98 + 2 = 100: fits
    EXPECT_EQ(Read(dir_ / "agent.log.1"), "old");
    EXPECT_EQ(std::filesystem::file_size(path), limit - 1);

    logger.Write("INF", TextForLine(limit - 1));  // rotates, then is written whole
    EXPECT_EQ(std::filesystem::file_size(dir_ / "agent.log.1"), limit - 1);
    EXPECT_EQ(std::filesystem::file_size(path), limit);

    logger.Write("INF", "[agent] after");  // the big file rotates again
    EXPECT_EQ(std::filesystem::file_size(dir_ / "agent.log.1"), limit);
    EXPECT_EQ(std::filesystem::file_size(path), kTimestampAndLevel + 13 + 1);
}

TEST_F(LoggerFile, ProductionLimitIsEightMebibytes) {
    EXPECT_EQ(Logger::kFileLimitBytes, 8388608u);
    // Exercise the real limit once: a file 2 bytes short of it plus any line
    // rotates.
    std::filesystem::create_directories(dir_);
    const auto path = dir_ / "agent.log";
    std::filesystem::resize_file((std::ofstream(path), path), Logger::kFileLimitBytes - 30);
    Logger logger;
    logger.OpenFile(Wide(path));
    logger.Write("INF", "[agent] one line");
    EXPECT_EQ(std::filesystem::file_size(dir_ / "agent.log.1"), Logger::kFileLimitBytes - 30);
    EXPECT_EQ(std::filesystem::file_size(path), kTimestampAndLevel + 16 + 1);
}

TEST_F(LoggerFile, FileThatCannotBeOpenedIsDroppedSilently) {
    std::filesystem::create_directories(dir_ / "taken");
    Logger logger;
    logger.OpenFile(Wide(dir_ / "taken"));  // a folder cannot be opened as the log
    logger.Info("[agent] still on standard output");
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "taken"));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[agent] still on standard output\n"), std::string::npos);
    ::testing::internal::CaptureStdout();  // for TearDown
}

// Runs body in a child process whose standard output is a pipe, as the
// account uid (with its own group and no others) unless uid is negative.
// Returns what the child wrote there; the child's exit code is checked.
std::string RunInChild(int uid, const std::function<void()>& body) {
    int out[2];
    if (pipe(out) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        if (uid >= 0 && (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0))
            _exit(3);
        body();
        // An account that may not reopen its standard output has it written
        // by a thread of its own, whose queue _exit would cut short.
        platform::DrainStandardStreams(std::chrono::seconds(10));
        _exit(0);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return text;
}

// A log file that must not be moved to ".1" (its folder refuses: immutable,
// or of another account with a writable file; or it is reached through a
// link, which a rename would move instead) must never grow past its limit:
// it is emptied in place, with one word on standard output.
struct NoRotationCase {
    int uid = -1;  // the account that logs; -1: this one
    bool immutableFolder = false;
    bool throughALink = false;
};

void ExpectEmptiedInsteadOfRotated(const std::filesystem::path& dir, const NoRotationCase& c) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder the agent may not change";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                          std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                          std::filesystem::perms::others_exec);
    const auto path = dir / "agent.log";
    const auto written = c.throughALink ? dir / "target.log" : path;
    const size_t limit = 1000;
    std::ofstream(written, std::ios::binary) << std::string(limit - 100, 'p');
    std::filesystem::permissions(written, std::filesystem::perms::all & ~std::filesystem::perms::owner_exec &
                                              ~std::filesystem::perms::group_exec &
                                              ~std::filesystem::perms::others_exec);
    if (c.throughALink) std::filesystem::create_symlink("target.log", path);
    const int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    int flags = 0;
    if (c.immutableFolder) {
        flags = FS_IMMUTABLE_FL;
        if (ioctl(folder, FS_IOC_SETFLAGS, &flags) != 0) {
            const int error = errno;
            close(folder);
            GTEST_SKIP() << "the file system has no immutable flag (" << std::strerror(error) << ")";
        }
    }
    const std::string out = RunInChild(c.uid, [&] {
        Logger logger;
        logger.OpenFile(platform::Utf8ToUtf16(path.string()));
        logger.SetFileLimitForTests(limit);
        for (int i = 0; i < 100; ++i) {
            logger.Info("[agent] line %03d %s", i, std::string(30, 'x').c_str());
            if (std::filesystem::file_size(path) >= limit) _exit(4);
        }
    });
    flags = 0;
    if (c.immutableFolder) ioctl(folder, FS_IOC_SETFLAGS, &flags);
    close(folder);

    EXPECT_FALSE(std::filesystem::exists(dir / "agent.log.1"));
    EXPECT_LT(std::filesystem::file_size(path), limit);
    if (c.throughALink) {
        EXPECT_EQ(std::filesystem::read_symlink(path), "target.log");
    }
    const std::string said = "WRN [agent] the log file " + path.string() + " cannot be moved to " + path.string() +
                             ".1 (";
    EXPECT_EQ(Count(out, said), 1u) << out;
    EXPECT_EQ(Count(out, "); it is emptied instead each time it is full\n"), 1u) << out;
    // The emptied file starts with the reason and keeps the newest lines.
    const std::string content = Read(path);
    EXPECT_EQ(content.find(said), kTimestampAndLevel - 4) << content;
    EXPECT_NE(content.find("INF [agent] line 099 "), std::string::npos) << content;
    EXPECT_EQ(Count(out, "INF [agent] line "), 100u);
}

TEST_F(LoggerFile, FileInAnImmutableFolderIsEmptiedAndNeverGrows) {
    ExpectEmptiedInsteadOfRotated(dir_, {.immutableFolder = true});
}

TEST_F(LoggerFile, FileThatCannotBeRotatedIsEmptiedAndNeverGrows) {
    ExpectEmptiedInsteadOfRotated(dir_, {.uid = 54331});
}

TEST_F(LoggerFile, FileReachedThroughALinkIsEmptiedAndNeverGrows) {
    ExpectEmptiedInsteadOfRotated(dir_, {.throughALink = true});
}

// A log file that cannot take a line (a full disk) is told once, with the
// reason, on standard output, where the log goes on.
TEST_F(LoggerFile, AFailedWriteIsToldOnceAndTheLogGoesOnOnStandardOutput) {
    std::filesystem::create_directories(dir_);
    if (::geteuid() != 0 || ::system(("mount -t tmpfs -o size=64k tmpfs " + dir_.string()).c_str()) != 0) {
        GTEST_SKIP() << "needs root to mount a small file system";
    }
    const auto path = dir_ / "agent.log";
    // Standard output is a file beside the small file system, which takes
    // every line however busy the machine is.
    const auto shown = dir_.string() + ".out";
    constexpr int kLines = 2000;
    RunInChild(-1, [&] {
        const int out = open(shown.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(5);
        Logger logger;
        logger.OpenFile(platform::Utf8ToUtf16(path.string()));
        for (int i = 0; i < kLines; ++i) logger.Info("[agent] line %04d %s", i, std::string(40, 'x').c_str());
    });
    const std::string out = Read(shown);
    std::filesystem::remove(shown);
    const std::string content = Read(path);
    EXPECT_EQ(::system(("umount " + dir_.string()).c_str()), 0);
    EXPECT_EQ(Count(out, "WRN [agent] the log file " + path.string() +
                             " cannot be written (No space left on device); the log goes on on standard output only\n"),
              1u)
        << out.substr(0, 2000);
    EXPECT_EQ(Count(out, "INF [agent] line "), static_cast<size_t>(kLines));
    EXPECT_GT(Count(content, "INF [agent] line "), 0u);
    EXPECT_LT(Count(content, "INF [agent] line "), static_cast<size_t>(kLines));
}

// Reads what the pipe holds now.
std::string Drain(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    return text;
}

// Standard output as a pipe that nobody reads: logging goes on at once,
// the file gets every line, the pipe only whole lines, and once it is read
// again it learns how many it missed.
TEST_F(LoggerFile, UnreadStandardOutputHoldsNobodyAndIsToldWhatItMissed) {
    StopCapture();
    std::filesystem::create_directories(dir_);
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_NONBLOCK), 0);
    fcntl(pipeFds[1], F_SETPIPE_SZ, 8192);
    // Only the reading end stays non-blocking: the agent never sets it on its
    // own standard output.
    fcntl(pipeFds[1], F_SETFL, 0);
    std::fflush(stdout);
    const int savedOut = dup(STDOUT_FILENO);
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[1]);
    const int reader = pipeFds[0];

    const auto path = dir_ / "agent.log";
    Logger logger;
    logger.OpenFile(Wide(path));
    const int lines = 1000;
    // Each step of logging runs beside the test; one that waits for the
    // reader is noted, and the pipe is read until it goes on.
    bool promptly = true;
    std::string shown;
    auto log = [&](const std::function<void()>& step) {
        std::future<void> writing = std::async(std::launch::async, step);
        if (writing.wait_for(std::chrono::seconds(5)) != std::future_status::ready) promptly = false;
        while (writing.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) shown += Drain(reader);
    };
    log([&] {
        for (int i = 0; i < lines; ++i) logger.Info("[agent] line %03d", i);
    });
    shown += Drain(reader);

    // A long line that the pipe takes in part is finished before any other.
    const std::string longText = "[agent] long " + std::string(10000, 'y');
    log([&] {
        logger.Info("%s", longText.c_str());
        logger.Info("[agent] left out");
    });
    std::string after = Drain(reader);
    for (int round = 0; round < 20; ++round) {
        log([&] { logger.Info("[agent] again %d", round); });
        after += Drain(reader);
    }
    // Checks only from here: a failure's report goes to standard output.
    std::fflush(stdout);
    dup2(savedOut, STDOUT_FILENO);
    close(savedOut);
    close(reader);

    EXPECT_TRUE(promptly) << "the logging thread waited for the reader";
    const size_t shownLines = Count(shown, "\n");
    EXPECT_EQ(Count(shown, " INF [agent] line "), shownLines);
    EXPECT_LT(shownLines, static_cast<size_t>(lines));
    EXPECT_EQ(Count(Read(path), " INF [agent] line "), static_cast<size_t>(lines));

    const std::string notice = "WRN [agent] standard output was not read for a while: " +
                               std::to_string(lines - shownLines) +
                               " lines were left out of it; the log file has them\n";
    const size_t noticeAt = after.find(notice);
    ASSERT_NE(noticeAt, std::string::npos) << after.substr(0, 300);
    const size_t longAt = after.find(longText + "\n");
    ASSERT_NE(longAt, std::string::npos);
    EXPECT_LT(noticeAt, longAt);
    EXPECT_NE(after.find("lines were left out of it; the log file has them\n", longAt), std::string::npos);
    EXPECT_NE(after.find("INF [agent] again 19\n"), std::string::npos);
    EXPECT_EQ(Count(after, "\n"), Count(after, " INF [agent] ") + Count(after, " WRN [agent] "));
    EXPECT_EQ(Count(Read(path), " INF [agent] "), static_cast<size_t>(lines) + 22);
}

// A pipe of one page that its reader empties as fast as it can: it holds a
// little most of the time, yet has room for lines, and must get them (a pipe
// of one page polls as full while it holds a single byte).
TEST_F(LoggerFile, AOnePagePipeThatHoldsALittleStillGetsTheLines) {
    StopCapture();
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_NONBLOCK), 0);
    ASSERT_EQ(fcntl(pipeFds[1], F_SETPIPE_SZ, 4096), 4096);
    fcntl(pipeFds[1], F_SETFL, 0);
    ASSERT_EQ(write(pipeFds[1], "-", 1), 1);
    std::fflush(stdout);
    const int savedOut = dup(STDOUT_FILENO);
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[1]);
    Logger logger;
    for (int i = 0; i < 10; ++i) logger.Info("[agent] line %d", i);
    std::fflush(stdout);
    dup2(savedOut, STDOUT_FILENO);
    close(savedOut);
    const std::string shown = Drain(pipeFds[0]);
    close(pipeFds[0]);
    EXPECT_EQ(Count(shown, " INF [agent] line "), 10u) << shown;
    EXPECT_EQ(shown.find("left out"), std::string::npos) << shown;
}

}  // namespace
}  // namespace ksv::agent
