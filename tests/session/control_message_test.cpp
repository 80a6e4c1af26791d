#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "session/control_message.h"

namespace ksv::agent {
namespace {

std::optional<ControlMessage> Parse(std::string_view text) {
    return ParseControlMessage(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

ControlMessage ParseOk(std::string_view text) {
    std::optional<ControlMessage> message = Parse(text);
    EXPECT_TRUE(message.has_value()) << text;
    return message.value_or(ControlMessage{});
}

std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(SerializeControlMessage, WritesMonitorInfoWithEveryKeyInOrder) {
    ControlMessage info;
    info.t = static_cast<int32_t>(ControlMessageType::MonitorInfo);
    info.index = 0;
    info.count = 2;
    EXPECT_EQ(SerializeControlMessage(info),
              R"({"t":9,"s":null,"vk":0,"down":false,"x":0,"y":0,"btn":null,"wheel":0,"hwheel":0,)"
              R"("mime":null,"data":null,"kbps":0,"fps":0,"lossPermille":0,"rttMs":0,"preset":null,)"
              R"("gray":false,"vw":0,"vh":0,"index":0,"count":2,"show":false,"shape":null,"reqId":null,)"
              R"("url":null,"name":null,"run":false,"ok":false,"error":null,"path":null,"on":false,)"
              R"("pub":null,"port":0,"user":null,"fp":null,"expires":0,"cmd":null,"hostKey":null})");
}

TEST(SerializeControlMessage, WritesClipboardTextEscaped) {
    ControlMessage clip;
    clip.t = static_cast<int32_t>(ControlMessageType::Clipboard);
    clip.mime = "text/plain";
    clip.data = "Say \"caf\xC3\xA9\"\n<b>&\\";
    EXPECT_EQ(SerializeControlMessage(clip),
              R"({"t":3,"s":null,"vk":0,"down":false,"x":0,"y":0,"btn":null,"wheel":0,"hwheel":0,)"
              R"("mime":"text/plain","data":"Say \"caf\u00E9\"\n\u003Cb\u003E\u0026\\","kbps":0,"fps":0,)"
              R"("lossPermille":0,"rttMs":0,"preset":null,"gray":false,"vw":0,"vh":0,"index":0,"count":0,)"
              R"("show":false,"shape":null,"reqId":null,"url":null,"name":null,"run":false,"ok":false,)"
              R"("error":null,"path":null,"on":false,"pub":null,"port":0,"user":null,"fp":null,"expires":0,)"
              R"("cmd":null,"hostKey":null})");
}

TEST(SerializeControlMessage, WritesEmptyStringsNegativesAndButtons) {
    ControlMessage m;
    m.data = "";
    m.index = -1;
    m.btn = 2;
    m.expires = std::numeric_limits<int64_t>::min();
    m.down = true;
    const std::string text = SerializeControlMessage(m);
    EXPECT_NE(text.find(R"("data":"",)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("index":-1,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("btn":2,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("down":true,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("expires":-9223372036854775808,)"), std::string::npos) << text;
    EXPECT_EQ(text.find_first_of(" \t\r\n"), std::string::npos);
}

ControlMessage Make(ControlMessageType type) {
    ControlMessage m;
    m.t = static_cast<int32_t>(type);
    return m;
}

std::vector<ControlMessage> EveryKindOfMessage() {
    std::vector<ControlMessage> messages;
    ControlMessage text = Make(ControlMessageType::Text);
    text.s = "h\xC3\xA9llo \xF0\x9F\x98\x80 \"quoted\" \\ / \t\x01";
    messages.push_back(text);
    ControlMessage key = Make(ControlMessageType::Key);
    key.vk = 0x1B;
    key.down = true;
    messages.push_back(key);
    ControlMessage mouse = Make(ControlMessageType::Mouse);
    mouse.x = 65535;
    mouse.y = 12;
    mouse.btn = 1;
    mouse.down = true;
    mouse.wheel = -120;
    mouse.hwheel = 240;
    messages.push_back(mouse);
    ControlMessage clip = Make(ControlMessageType::Clipboard);
    clip.mime = "text/plain";
    clip.data = "";
    messages.push_back(clip);
    ControlMessage quality = Make(ControlMessageType::QualityReport);
    quality.kbps = 12000;
    quality.fps = 30;
    quality.lossPermille = 12;
    quality.rttMs = 48;
    quality.preset = "DataSaver";
    quality.gray = true;
    quality.vw = 1280;
    quality.vh = 720;
    messages.push_back(quality);
    ControlMessage select = Make(ControlMessageType::SelectMonitor);
    select.index = -1;
    messages.push_back(select);
    ControlMessage info = Make(ControlMessageType::MonitorInfo);
    info.index = 1;
    info.count = 3;
    messages.push_back(info);
    ControlMessage cursor = Make(ControlMessageType::Cursor);
    cursor.show = true;
    messages.push_back(cursor);
    messages.push_back(Make(ControlMessageType::CtrlAltDel));
    ControlMessage credentials = Make(ControlMessageType::Credentials);
    credentials.name = "admin";
    credentials.s = "p<a>ss&'+`";
    credentials.run = true;
    messages.push_back(credentials);
    messages.push_back(Make(ControlMessageType::Repaint));
    messages.push_back(Make(static_cast<ControlMessageType>(7)));
    ControlMessage carried = Make(static_cast<ControlMessageType>(-2147483647 - 1));
    carried.shape = "arrow";
    carried.reqId = "r1";
    carried.url = "https://example.invalid/a?b=c&d";
    carried.ok = true;
    carried.error = "";
    carried.path = "C:\\Users";
    carried.on = true;
    carried.pub = "k";
    carried.port = 2147483647;
    carried.user = "u";
    carried.fp = "f";
    carried.expires = -(int64_t{1} << 53);
    carried.cmd = "c";
    carried.hostKey = "h";
    carried.btn = 0;
    messages.push_back(carried);
    return messages;
}

TEST(ControlMessage, EveryKindSurvivesWriteAndRead) {
    for (const ControlMessage& m : EveryKindOfMessage()) {
        const std::string text = SerializeControlMessage(m);
        const std::optional<ControlMessage> back = Parse(text);
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(*back, m) << text;
    }
}

TEST(ControlMessage, InvalidUtf8ComesBackAsReplacementCharacters) {
    ControlMessage m;
    m.data = "a\xC3(\x80z";
    const std::optional<ControlMessage> back = Parse(SerializeControlMessage(m));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->data, "a\xEF\xBF\xBD(\xEF\xBF\xBDz");
}

TEST(ParseControlMessage, AcceptsOnlyOneObjectWithWhitespaceAround) {
    using namespace std::string_literals;
    const std::string rejected[] = {
        "", "  \r\n", "[]", "[{}]", "\"t\"", "5", "true", "null", "{} {}", "{}x", "{}\0"s, "{}\f",
        "{\"t\":1,}", "{\"t\" 1}", "{t:1}", "{\"t\":1", "\x01{}",
        "{\"z\":" + Nested(65) + "}",  // an ignored member nested too deep still fails the whole text
    };
    for (const std::string& text : rejected) EXPECT_FALSE(Parse(text).has_value()) << text;

    EXPECT_EQ(ParseOk(" \t{}  \r\n"), ControlMessage{});
    EXPECT_EQ(ParseOk("{\"z\":" + Nested(64) + "}"), ControlMessage{});
}

TEST(ParseControlMessage, TruncatesNumbersAndWrapsToThirtyTwoBits) {
    struct Case {
        const char* t;
        int32_t expected;
    } cases[] = {
        {"2.9", 2}, {"-0.5", 0}, {"-1.5", -1}, {"4294967297", 1}, {"2147483648", -2147483648},
        {"-2147483649", 2147483647}, {"1e19", 0}, {"-1e19", 0}, {"9223372036854775807", 0},
        {"\"1\"", 0}, {"true", 0}, {"null", 0}, {"[1]", 0}, {"{\"t\":3}", 0}, {"1e308", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseOk(std::string("{\"t\":") + c.t + "}").t, c.expected) << c.t;
    }
    EXPECT_EQ(ParseOk(R"({"t":0,"t":1})").t, 1);
    EXPECT_EQ(ParseOk(R"({"expires":1e19})").expires, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(ParseOk(R"({"expires":-9223372036854775808})").expires, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(ParseOk(R"({"expires":9007199254740993})").expires, int64_t{9007199254740992});
    EXPECT_EQ(ParseOk(R"({"expires":-12345678901.9})").expires, int64_t{-12345678901});
}

TEST(TruncateJsonNumber, GivesTheOutOfRangeValueForEverythingOutsideSixtyFourBits) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    struct Case {
        double number;
        int64_t expected;
    } cases[] = {
        {std::nan(""), kMin},
        {std::numeric_limits<double>::infinity(), kMin},
        {-std::numeric_limits<double>::infinity(), kMin},
        {9223372036854775808.0, kMin},                 // 2^63
        {-9223372036854777856.0, kMin},                // the double below -2^63
        {9223372036854774784.0, 9223372036854774784},  // the largest double below 2^63
        {-9223372036854775808.0, kMin},                // -2^63 itself is in range
        {-0.0, 0},
        {0.999, 0},
        {-7.99, -7},
    };
    for (const Case& c : cases) EXPECT_EQ(TruncateJsonNumber(c.number), c.expected) << c.number;
}

TEST(ParseControlMessage, ReadsBoolsStringsAndButtonsLeniently) {
    struct BoolCase {
        const char* down;
        bool expected;
    } bools[] = {
        {"true", true}, {"false", false}, {"1", true},     {"0.5", true},  {"-3", true},
        {"0", false},   {"-0", false},    {"null", false}, {"\"1\"", false}, {"{}", false},
    };
    for (const BoolCase& c : bools) EXPECT_EQ(ParseOk(std::string("{\"down\":") + c.down + "}").down, c.expected) << c.down;

    struct ButtonCase {
        const char* btn;
        std::optional<int32_t> expected;
    } buttons[] = {
        {nullptr, std::nullopt}, {"null", std::nullopt}, {"1", 1}, {"2.7", 2},
        {"\"2\"", 0},            {"true", 0},            {"[1]", 0}, {"{}", 0},
    };
    for (const ButtonCase& c : buttons) {
        const std::string text = c.btn ? std::string("{\"btn\":") + c.btn + "}" : "{}";
        EXPECT_EQ(ParseOk(text).btn, c.expected) << text;
    }

    struct StringCase {
        const char* s;
        std::optional<std::string> expected;
    } strings[] = {
        {"\"\"", std::string()}, {"\"a\\u00e9\\n\"", std::string("a\xC3\xA9\n")},
        {"5", std::nullopt},     {"true", std::nullopt}, {"null", std::nullopt}, {"[\"a\"]", std::nullopt},
    };
    for (const StringCase& c : strings) EXPECT_EQ(ParseOk(std::string("{\"s\":") + c.s + "}").s, c.expected) << c.s;
}

TEST(ParseControlMessage, IgnoresUnknownKeysAndReadsTheOthers) {
    const ControlMessage m =
        ParseOk(R"({"T":5,"extra":{"deep":[1,2,{"x":null}]},"t":2,"x":100,"y":200,"btn":0,"down":true,"Down":false})");
    EXPECT_EQ(m.t, 2);
    EXPECT_EQ(m.x, 100);
    EXPECT_EQ(m.y, 200);
    EXPECT_EQ(m.btn, 0);
    EXPECT_TRUE(m.down);
    EXPECT_EQ(m.wheel, 0);
    EXPECT_FALSE(m.s.has_value());
}

}  // namespace
}  // namespace ksv::agent
