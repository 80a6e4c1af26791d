#include "common/json_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ksv::agent {
namespace {

struct ParseResult {
    std::optional<JsonValue> value;
    size_t pos = 0;
};

ParseResult Parse(std::string_view text) {
    // A copy of exactly the text's size, so that reading past its end shows
    // up under AddressSanitizer.
    std::vector<char> bytes(text.begin(), text.end());
    JsonParser parser{bytes.data(), bytes.size(), 0};
    ParseResult result;
    result.value = parser.ParseValue(0);
    result.pos = parser.pos;
    // A reader that keeps less reads and checks the same: every text of every
    // table succeeds or fails alike, and stops at the same place.
    JsonParser lean{bytes.data(), bytes.size(), 0};
    lean.shallow = true;
    lean.keepMember = [](std::string_view key) { return key == "a"; };
    const std::optional<JsonValue> leanValue = lean.ParseValue(0);
    EXPECT_EQ(leanValue.has_value(), result.value.has_value()) << testing::PrintToString(text);
    EXPECT_EQ(lean.pos, parser.pos) << testing::PrintToString(text);
    return result;
}

std::string Nested(int levels, std::string_view open, std::string_view close, std::string_view inner) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += open;
    text += inner;
    for (int i = 0; i < levels; ++i) text += close;
    return text;
}

int TreeDepth(const JsonValue& value) {
    int deepest = 0;
    for (const JsonValue& element : value.arrayValue) deepest = std::max(deepest, TreeDepth(element));
    for (const auto& [key, member] : value.objectValue) deepest = std::max(deepest, TreeDepth(member));
    return deepest + 1;
}

constexpr size_t kWholeText = static_cast<size_t>(-1);

struct GrammarCase {
    std::string_view text;
    bool accepted;
    size_t endPos = kWholeText;  // where a successful read leaves the position
};

void PrintTo(const GrammarCase& c, std::ostream* out) { *out << testing::PrintToString(c.text); }

class JsonGrammar : public testing::TestWithParam<GrammarCase> {};

TEST_P(JsonGrammar, AcceptsOrRejectsTheWholeText) {
    const GrammarCase& c = GetParam();
    ParseResult result = Parse(c.text);
    ASSERT_EQ(result.value.has_value(), c.accepted) << "text: " << c.text;
    if (c.accepted) {
        EXPECT_EQ(result.pos, c.endPos == kWholeText ? c.text.size() : c.endPos) << "text: " << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonGrammar, testing::Values(
    GrammarCase{"", false},
    GrammarCase{" \t\r\n", false},
    // Only space, tab, CR and LF are whitespace.
    GrammarCase{"\f1", false},
    GrammarCase{"\v1", false},
    GrammarCase{"{}", true},
    GrammarCase{"{ \t\r\n}", true},
    GrammarCase{"[]", true},
    GrammarCase{"[ \n ]", true},
    GrammarCase{R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})", true},
    GrammarCase{" { \"a\" : [ 1 , 2 ] } ", true, 20},
    // Nothing behind the value is consumed, not even whitespace.
    GrammarCase{"  [1]  ", true, 5},
    GrammarCase{"truex", true, 4},
    GrammarCase{"null,", true, 4},
    GrammarCase{"{\"a\":1}}", true, 7},
    GrammarCase{R"({"a":1,})", false},
    GrammarCase{"[1,]", false},
    GrammarCase{"[,]", false},
    GrammarCase{"[,1]", false},
    GrammarCase{"{,}", false},
    GrammarCase{R"({"a" 1})", false},
    GrammarCase{R"({"a"})", false},
    GrammarCase{R"({"a":})", false},
    GrammarCase{"{a:1}", false},
    GrammarCase{"{1:2}", false},
    GrammarCase{R"({"a":1 "b":2})", false},
    GrammarCase{"[1 2]", false},
    GrammarCase{R"({"a":1;"b":2})", false},
    GrammarCase{R"({"a":1)", false},
    GrammarCase{R"({"a")", false},
    GrammarCase{"{", false},
    GrammarCase{"[", false},
    GrammarCase{"[1", false},
    GrammarCase{"]", false},
    GrammarCase{"nul", false},
    GrammarCase{"tru", false},
    GrammarCase{"fals", false},
    GrammarCase{"nulL", false},
    GrammarCase{"True", false}));

TEST(JsonValueReader, LiteralsGiveTheirKinds) {
    ParseResult t = Parse("true");
    ASSERT_TRUE(t.value);
    EXPECT_EQ(t.value->type, JsonType::Bool);
    EXPECT_TRUE(t.value->boolValue);

    ParseResult f = Parse("false");
    ASSERT_TRUE(f.value);
    EXPECT_EQ(f.value->type, JsonType::Bool);
    EXPECT_FALSE(f.value->boolValue);

    ParseResult n = Parse("null");
    ASSERT_TRUE(n.value);
    EXPECT_EQ(n.value->type, JsonType::Null);
}

TEST(JsonValueReader, BuildsTheTreeInTextOrder) {
    ParseResult result = Parse(R"({"b":[3,"x",{}],"a":{"k":false}})");
    ASSERT_TRUE(result.value);
    const JsonValue& root = *result.value;
    ASSERT_EQ(root.type, JsonType::Object);
    // Members are ordered by key bytes, not by text order.
    ASSERT_EQ(root.objectValue.size(), 2u);
    EXPECT_EQ(root.objectValue.begin()->first, "a");

    const JsonValue* b = root.Find("b");
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->type, JsonType::Array);
    ASSERT_EQ(b->arrayValue.size(), 3u);
    EXPECT_EQ(b->arrayValue[0].type, JsonType::Number);
    EXPECT_EQ(b->arrayValue[0].numberValue, 3.0);
    EXPECT_EQ(b->arrayValue[1].stringValue, "x");
    EXPECT_EQ(b->arrayValue[2].type, JsonType::Object);
    EXPECT_TRUE(b->arrayValue[2].objectValue.empty());

    const JsonValue* k = root.Find("a") ? root.Find("a")->Find("k") : nullptr;
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->type, JsonType::Bool);
    EXPECT_FALSE(k->boolValue);
}

TEST(JsonValueReader, RepeatedKeyKeepsTheLastValue) {
    ParseResult result = Parse(R"({"k":1,"k":2})");
    ASSERT_TRUE(result.value);
    ASSERT_EQ(result.value->objectValue.size(), 1u);
    ASSERT_NE(result.value->Find("k"), nullptr);
    EXPECT_EQ(result.value->Find("k")->numberValue, 2.0);
}

TEST(JsonValueReader, ReadsOnlyTheGivenBytes) {
    // The text need not be terminated: a number that runs up to the end of
    // the text stops there even when more digits follow in memory.
    std::string memory = "1234";
    JsonParser parser{memory.data(), 2, 0};
    std::optional<JsonValue> value = parser.ParseValue(0);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->numberValue, 12.0);
    EXPECT_EQ(parser.pos, 2u);

    // NUL bytes inside strings are content.
    ParseResult withNul = Parse(std::string_view("\"a\0b\"", 5));
    ASSERT_TRUE(withNul.value);
    EXPECT_EQ(withNul.value->stringValue, std::string("a\0b", 3));
}

// What a lean reader keeps: the top-level members it asks for, their scalars
// whole, and of a nested array or object only its kind.
TEST(JsonValueReader, LeanReaderKeepsOnlyTheScalarsOfChosenMembers) {
    const std::string text = R"({"a":[1,{"b":2}],"b":"x","s":"str","o":{"c":3},"n":-2.5})";
    JsonParser parser{text.data(), text.size(), 0};
    parser.shallow = true;
    parser.keepMember = [](std::string_view key) { return key != "b"; };
    const std::optional<JsonValue> value = parser.ParseValue(0);
    ASSERT_TRUE(value);
    ASSERT_EQ(value->objectValue.size(), 4u);
    EXPECT_EQ(value->Find("b"), nullptr);
    ASSERT_NE(value->Find("a"), nullptr);
    EXPECT_EQ(value->Find("a")->type, JsonType::Array);
    EXPECT_TRUE(value->Find("a")->arrayValue.empty());
    EXPECT_EQ(value->Find("o")->type, JsonType::Object);
    EXPECT_TRUE(value->Find("o")->objectValue.empty());
    EXPECT_EQ(value->Find("s")->stringValue, "str");
    EXPECT_EQ(value->Find("n")->numberValue, -2.5);
    // A top-level array keeps its elements' kinds in a shallow read too.
    const std::string array = "[[1],2]";
    JsonParser arrays{array.data(), array.size(), 0};
    arrays.shallow = true;
    const std::optional<JsonValue> list = arrays.ParseValue(0);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->arrayValue.size(), 2u);
    EXPECT_TRUE(list->arrayValue[0].arrayValue.empty());
    EXPECT_EQ(list->arrayValue[1].numberValue, 2.0);
}

TEST(JsonValue, FindAndSet) {
    JsonValue value;
    EXPECT_EQ(value.Find("a"), nullptr);  // not an Object

    JsonValue number;
    number.type = JsonType::Number;
    number.numberValue = 7;
    value.Set("Key", number);
    EXPECT_EQ(value.type, JsonType::Object);
    ASSERT_NE(value.Find("Key"), nullptr);
    EXPECT_EQ(value.Find("Key")->numberValue, 7.0);
    EXPECT_EQ(value.Find("key"), nullptr);  // case-sensitive
    EXPECT_EQ(value.Find("Ke"), nullptr);

    number.numberValue = 8;
    value.Set("Key", number);
    EXPECT_EQ(value.objectValue.size(), 1u);
    EXPECT_EQ(value.Find("Key")->numberValue, 8.0);

    // Keys are byte strings: an embedded NUL is part of the key.
    value.Set(std::string("a\0b", 3), JsonValue{});
    EXPECT_NE(value.Find(std::string_view("a\0b", 3)), nullptr);
    EXPECT_EQ(value.Find("a"), nullptr);
}

struct NumberCase {
    std::string_view text;
    double value;
    size_t endPos;
};

void PrintTo(const NumberCase& c, std::ostream* out) { *out << testing::PrintToString(c.text); }

class JsonNumbers : public testing::TestWithParam<NumberCase> {};

TEST_P(JsonNumbers, ReadLikeTheStandardConversion) {
    const NumberCase& c = GetParam();
    ParseResult result = Parse(c.text);
    ASSERT_TRUE(result.value) << "text: " << c.text;
    EXPECT_EQ(result.value->type, JsonType::Number);
    EXPECT_EQ(result.value->numberValue, c.value) << "text: " << c.text;
    EXPECT_EQ(std::signbit(result.value->numberValue), std::signbit(c.value)) << "text: " << c.text;
    EXPECT_EQ(result.pos, c.endPos) << "text: " << c.text;
}

INSTANTIATE_TEST_SUITE_P(Accepted, JsonNumbers, testing::Values(
    NumberCase{"0", 0.0, 1},
    NumberCase{"+3", 3.0, 2},
    NumberCase{".5", 0.5, 2},
    NumberCase{"5.", 5.0, 2},
    NumberCase{"007", 7.0, 3},
    NumberCase{"1e5", 1e5, 3},
    NumberCase{"1E+05", 1e5, 5},
    NumberCase{"-0", -0.0, 2},
    NumberCase{"-12.5e-1", -1.25, 8},
    NumberCase{"1e308", 1e308, 5},
    NumberCase{"2.2250738585072014e-308", 2.2250738585072014e-308, 23},
    NumberCase{"100 ", 100.0, 3},
    // Plain integers around the longest run that converts exactly by itself,
    // and longer ones that round like the decimal conversion.
    NumberCase{"999999999999999", 999999999999999.0, 15},
    NumberCase{"-123456789012345", -123456789012345.0, 16},
    NumberCase{"9007199254740993", 9007199254740992.0, 16},
    NumberCase{"+000000000000000000007", 7.0, 22},
    NumberCase{"18446744073709551617", 18446744073709551616.0, 20},
    NumberCase{"-0000", -0.0, 5},
    // The run of number bytes ends at x; the caller sees x10.
    NumberCase{"0x10", 0.0, 1}));

class JsonBadNumbers : public testing::TestWithParam<std::string_view> {};

TEST_P(JsonBadNumbers, Fail) {
    EXPECT_FALSE(Parse(GetParam()).value) << "text: " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Rejected, JsonBadNumbers, testing::Values(
    "+", "-", "1-2", "1e", "--1", "+-1", "-+1", "1.2.3", "e5", ".", "Infinity", "-Infinity", "NaN", "x",
    // Out of range, both ways; a result below the smallest normal double
    // counts as underflow too.
    "1e400", "-1e400", "1e-400", "1e-310"));

struct StringCase {
    std::string_view json;
    std::string_view bytes;
};

void PrintTo(const StringCase& c, std::ostream* out) { *out << testing::PrintToString(c.json); }

class JsonStrings : public testing::TestWithParam<StringCase> {};

TEST_P(JsonStrings, ResolveEscapes) {
    const StringCase& c = GetParam();
    ParseResult result = Parse(c.json);
    ASSERT_TRUE(result.value) << "text: " << c.json;
    EXPECT_EQ(result.value->type, JsonType::String);
    EXPECT_EQ(result.value->stringValue, c.bytes) << "text: " << c.json;
    EXPECT_EQ(result.pos, c.json.size());
}

using namespace std::string_view_literals;

INSTANTIATE_TEST_SUITE_P(Accepted, JsonStrings, testing::Values(
    StringCase{R"("")", ""},
    StringCase{R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
    StringCase{R"("\u0041\u00e9\u00E9")", "A\xC3\xA9\xC3\xA9"},
    StringCase{R"("\u20AC")", "\xE2\x82\xAC"},
    StringCase{R"("\u0000")", "\0"sv},
    StringCase{R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
    StringCase{R"("\udbff\udfff")", "\xF4\x8F\xBF\xBF"},
    // Surrogates that do not form a pair keep their 3-byte forms.
    StringCase{R"("\uD800")", "\xED\xA0\x80"},
    StringCase{R"("\uD800\u0041")", "\xED\xA0\x80\x41"},
    StringCase{R"("\uDC00")", "\xED\xB0\x80"},
    StringCase{R"("\uD800\uD800")", "\xED\xA0\x80\xED\xA0\x80"},
    StringCase{R"("\uDC00\uD800")", "\xED\xB0\x80\xED\xA0\x80"},
    StringCase{R"("\uD800x\uDC00")", "\xED\xA0\x80x\xED\xB0\x80"},
    StringCase{R"("\uD800\n")", "\xED\xA0\x80\n"},
    // Raw bytes pass unchecked: control bytes and invalid UTF-8 alike.
    StringCase{"\"a\tb\nc\x01\"", "a\tb\nc\x01"},
    StringCase{"\"\xFF\xC0\x80\"", "\xFF\xC0\x80"}));

class JsonBadStrings : public testing::TestWithParam<std::string_view> {};

TEST_P(JsonBadStrings, Fail) {
    EXPECT_FALSE(Parse(GetParam()).value) << "text: " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Rejected, JsonBadStrings, testing::Values(
    R"("\a")", R"("\x41")", R"("\'")", R"("\U0041")", R"("abc)", R"(")", R"("\)", R"("\")",
    R"("\u12")", R"("\u12G4")", R"("\u")",
    // After an unpaired high surrogate the next escape is read afresh, so
    // its bad digit still fails the string.
    R"("\uD800\u12G4")", R"("\uD800\u")", R"("\uD800\)",
    // A key is a string too.
    R"({"\q":1})"));

struct DepthCase {
    const char* name;
    std::string text;
    bool accepted;
};

class JsonDepth : public testing::TestWithParam<DepthCase> {};

TEST_P(JsonDepth, LimitsNestingBelowTheTopLevelValue) {
    const DepthCase& c = GetParam();
    ParseResult result = Parse(c.text);
    ASSERT_EQ(result.value.has_value(), c.accepted) << c.name;
    if (c.accepted) {
        EXPECT_EQ(result.pos, c.text.size());
        EXPECT_LE(TreeDepth(*result.value), JsonParser::kMaxDepth + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonDepth, testing::Values(
    DepthCase{"arrays65", Nested(65, "[", "]", ""), true},
    DepthCase{"arrays66", Nested(66, "[", "]", ""), false},
    DepthCase{"numberIn64Arrays", Nested(64, "[", "]", "1"), true},
    DepthCase{"numberIn65Arrays", Nested(65, "[", "]", "1"), false},
    DepthCase{"stringIn64Objects", Nested(64, R"({"k":)", "}", R"("v")"), true},
    DepthCase{"stringIn65Objects", Nested(65, R"({"k":)", "}", R"("v")"), false},
    DepthCase{"mixed65", Nested(32, R"([{"k":)", "}]", "[]"), true},
    DepthCase{"mixed66", Nested(33, R"([{"k":)", "}]", ""), false},
    // Far deeper than the limit: fails without exhausting the stack.
    DepthCase{"hostile", std::string(1000000, '['), false}),
    [](const testing::TestParamInfo<DepthCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ksv::agent
