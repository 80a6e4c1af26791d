#include "common/logger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <unistd.h>

#include "platform/text.h"

namespace ksv::agent {
namespace {

constexpr size_t kTimestampAndLevel = 23 + 1 + 3 + 1;  // "YYYY-MM-DD hh:mm:ss.mmm INF "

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
        ::testing::internal::GetCapturedStdout();
        std::filesystem::remove_all(dir_);
    }

    std::wstring Wide(const std::filesystem::path& path) { return platform::Utf8ToUtf16(path.string()); }

    static std::string Read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // A text that makes a whole line (without its newline) exactly n bytes long.
    static std::string TextForLine(size_t n) { return std::string(n - kTimestampAndLevel, 'x'); }

    std::filesystem::path dir_;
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

}  // namespace
}  // namespace ksv::agent
