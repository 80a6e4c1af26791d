// The command-line parser, seen from inside: the argument record and the
// parser are private to the entry point's file, so the file is compiled here
// with its main renamed.
#define main KsvAgentEntryPoint
#include "app/main.cpp"
#undef main

#include <gtest/gtest.h>

#include "platform/text.h"

#include <string>
#include <vector>

namespace {

struct ParseResult {
    bool ok = false;
    Arguments arguments;
    std::string standardError;
};

ParseResult Parse(std::vector<std::string> words) {
    words.insert(words.begin(), "ksv-agent");
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    ParseResult result;
    testing::internal::CaptureStderr();
    result.ok = ParseArguments(static_cast<int>(words.size()), argv.data(), result.arguments);
    result.standardError = testing::internal::GetCapturedStderr();
    return result;
}

TEST(ParseArguments, NoArgumentsKeepEveryDefault) {
    ParseResult result = Parse({});
    ASSERT_TRUE(result.ok);
    const Arguments& a = result.arguments;
    EXPECT_EQ(a.command, "serve");
    EXPECT_EQ(a.port, 7443);
    EXPECT_EQ(a.monitor, -1);
    EXPECT_FALSE(a.viewOnly);
    EXPECT_FALSE(a.relayed);
    EXPECT_EQ(a.strips, 0);
    EXPECT_TRUE(a.logPath.empty());
    EXPECT_FALSE(a.listenLan);
    EXPECT_TRUE(a.token.empty());
    EXPECT_FALSE(a.insecurePlaintext);
    // The default data folder is absolute on this platform: a relative
    // Windows-style folder must never be created beside the working directory.
    EXPECT_TRUE(ksv::platform::PathFromWide(a.dataDir).is_absolute());
    EXPECT_EQ(a.dataDir, ksv::platform::Utf8ToUtf16(ksv::platform::DefaultDataFolder()));
}

TEST(ParseArguments, CommandWordAndOptions) {
    ParseResult result = Parse({"selftest", "--monitor", "-1", "--strips", "-3", "--view-only", "--relayed",
                                "--listen-lan", "--insecure-plaintext", "--token", "--log", "--log", "a/b.log",
                                "--data-dir", "/srv/k\xC3\xA9y"});
    ASSERT_TRUE(result.ok);
    const Arguments& a = result.arguments;
    EXPECT_EQ(a.command, "selftest");
    EXPECT_EQ(a.monitor, -1);
    EXPECT_EQ(a.strips, -3);
    EXPECT_TRUE(a.viewOnly);
    EXPECT_TRUE(a.relayed);
    EXPECT_TRUE(a.listenLan);
    EXPECT_TRUE(a.insecurePlaintext);
    EXPECT_EQ(a.token, "--log");  // a value option takes the next word, whatever it is
    EXPECT_EQ(a.logPath, "a/b.log");
    EXPECT_EQ(a.dataDir, L"/srv/k\u00e9y");
    EXPECT_TRUE(result.standardError.empty());
}

TEST(ParseArguments, OptionsWithoutCommandWordRunServe) {
    ParseResult result = Parse({"--port", "9000"});
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.arguments.command, "serve");
    EXPECT_EQ(result.arguments.port, 9000);
}

TEST(ParseArguments, RepeatedOptionsLastOneWins) {
    ParseResult result = Parse({"--port", "8000", "--port", "9000", "--monitor", "2", "--monitor", "1"});
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.arguments.port, 9000);
    EXPECT_EQ(result.arguments.monitor, 1);
}

TEST(ParseArguments, NumericValues) {
    struct Case {
        std::vector<std::string> words;
        bool ok;
        int32_t monitor;  // checked when ok
        uint16_t port;    // checked when ok
    };
    const std::vector<Case> cases = {
        {{"--port", "0"}, false, -1, 0},
        {{"--port", "65536"}, false, -1, 0},
        {{"--port", "-5"}, false, -1, 0},
        {{"--port", "80x"}, false, -1, 0},
        {{"--port", ""}, false, -1, 0},
        {{"--port", "+"}, false, -1, 0},
        {{"--port", "8 0"}, false, -1, 0},
        {{"--port", "99999999999999999999"}, false, -1, 0},
        {{"--port", "+80"}, true, -1, 80},
        {{"--port", "65535"}, true, -1, 65535},
        {{"--port", " \t1"}, true, -1, 1},
        {{"--monitor", "2147483648"}, true, 2147483647, 7443},
        {{"--monitor", "99999999999999999999999"}, true, 2147483647, 7443},
        {{"--monitor", "-2147483649"}, true, -2147483647 - 1, 7443},
        {{"--monitor", "007"}, true, 7, 7443},
        {{"--monitor", "--1"}, false, -1, 0},
        {{"--monitor", "0x10"}, false, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0] + " '" + c.words[1] + "'");
        ParseResult result = Parse(c.words);
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_TRUE(result.standardError.empty()) << "a bad number fails without a message";
        if (result.ok && c.ok) {
            EXPECT_EQ(result.arguments.monitor, c.monitor);
            EXPECT_EQ(result.arguments.port, c.port);
        }
    }
}

TEST(ParseArguments, ValueOptionAtTheEndFailsSilently) {
    for (const char* option : {"--port", "--monitor", "--strips", "--token", "--log", "--data-dir"}) {
        SCOPED_TRACE(option);
        ParseResult result = Parse({"serve", option});
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.standardError.empty());
    }
}

TEST(ParseArguments, UnknownOptionsAreNamed) {
    const std::vector<std::vector<std::string>> cases = {
        {"serve", "extra"},  // a second word is no option
        {"--Port", "9000"},
        {"--port=9000"},
        {"--view"},
        {"-p", "9000"},
        {"serve", "--view-only", "-"},
    };
    for (const auto& words : cases) {
        ParseResult result = Parse(words);
        EXPECT_FALSE(result.ok);
        const std::string& offending = words.size() > 1 && words[0] == "serve" ? words.back() : words[0];
        EXPECT_EQ(result.standardError, "unknown option: " + offending + "\n");
    }
}

TEST(ParseArguments, EmptyFirstArgumentIsTheCommandWord) {
    ParseResult result = Parse({"", "--port", "9000"});
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.arguments.command, "");
    EXPECT_EQ(result.arguments.port, 9000);
}

TEST(ParseArguments, EmptyLogValueIsAccepted) {
    ParseResult result = Parse({"--log", ""});
    ASSERT_TRUE(result.ok);
    EXPECT_TRUE(result.arguments.logPath.empty());
}

}  // namespace
