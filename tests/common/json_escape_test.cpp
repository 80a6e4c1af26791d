#include "common/json_escape.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/json_parser.h"

namespace ksv::agent {
namespace {

using namespace std::string_view_literals;

struct EscapeCase {
    std::string_view text;
    std::string_view escaped;
};

void PrintTo(const EscapeCase& c, std::ostream* out) { *out << testing::PrintToString(c.text); }

class EscapeJson : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeJson, WritesSevenBitText) {
    EXPECT_EQ(EscapeJsonString(GetParam().text), GetParam().escaped);
}

INSTANTIATE_TEST_SUITE_P(Cases, EscapeJson, testing::Values(
    EscapeCase{"", ""},
    EscapeCase{"a/b", "a/b"},
    EscapeCase{"<b>", R"(\u003Cb\u003E)"},
    EscapeCase{"Tom & Jerry's", R"(Tom \u0026 Jerry\u0027s)"},
    EscapeCase{"1+1", R"(1\u002B1)"},
    EscapeCase{"`x`", R"(\u0060x\u0060)"},
    EscapeCase{"say \"hi\" \\ bye", R"(say \"hi\" \\ bye)"},
    EscapeCase{"\b\t\n\f\r", R"(\b\t\n\f\r)"},
    EscapeCase{"\0\x01\x07\x0B\x0E\x1F"sv, R"(\u0000\u0001\u0007\u000B\u000E\u001F)"},
    EscapeCase{" ~\x7F", " ~\x7F"},
    EscapeCase{"\xC3\xA9", R"(\u00E9)"},
    EscapeCase{"\xE2\x82\xAC", R"(\u20AC)"},
    EscapeCase{"\xF0\x9F\x98\x80", R"(\uD83D\uDE00)"},
    EscapeCase{"\xF4\x8F\xBF\xBF", R"(\uDBFF\uDFFF)"},
    EscapeCase{"\xED\xA0\x80", R"(\uD800)"},
    // Invalid UTF-8: each offending byte becomes U+FFFD and the bytes after
    // it are looked at afresh.
    EscapeCase{"\xC0\x80", R"(\uFFFD\uFFFD)"},
    EscapeCase{"\x80", R"(\uFFFD)"},
    EscapeCase{"\xF4\x90\x80\x80", R"(\uFFFD\uFFFD\uFFFD\uFFFD)"},
    EscapeCase{"\xE2\x82", R"(\uFFFD\uFFFD)"},
    EscapeCase{"\xC3" "A", R"(\uFFFDA)"},
    EscapeCase{"\xE2\x82\xC3\xA9", R"(\uFFFD\uFFFD\u00E9)"},
    EscapeCase{"\xFF\xFE", R"(\uFFFD\uFFFD)"}));

TEST(EscapeJsonString, OutputIsPrintableAsciiForEveryByte) {
    for (int b = 0; b < 256; ++b) {
        std::string escaped = EscapeJsonString(std::string(1, static_cast<char>(b)));
        for (char c : escaped) {
            unsigned char u = static_cast<unsigned char>(c);
            EXPECT_TRUE(u >= 0x20 && u <= 0x7F) << "byte " << b << " gave " << escaped;
        }
    }
}

TEST(EscapeJsonString, ReadsBackThroughTheJsonReader) {
    // Escaping and reading are inverses for valid UTF-8, including the
    // encoded surrogates that both accept.
    const std::string_view texts[] = {
        "plain text",
        "\0 \x01 \x1F \t \n \" \\ / & ' + < > ` \x7F"sv,
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \xED\xA0\x80 \xED\xBF\xBF",
    };
    for (std::string_view text : texts) {
        std::string literal = "\"" + EscapeJsonString(text) + "\"";
        JsonParser parser{literal.data(), literal.size(), 0};
        std::optional<JsonValue> value = parser.ParseValue(0);
        ASSERT_TRUE(value) << literal;
        EXPECT_EQ(value->stringValue, text);
        EXPECT_EQ(parser.pos, literal.size());
    }
}

TEST(AppendJsonUnicodeEscape, WritesFourUpperCaseDigits) {
    std::string out = "x";
    AppendJsonUnicodeEscape(out, 0x0000);
    AppendJsonUnicodeEscape(out, 0xABCD);
    AppendJsonUnicodeEscape(out, 0xFFFF);
    AppendJsonUnicodeEscape(out, 0x0A0F);
    EXPECT_EQ(out, R"(x\u0000\uABCD\uFFFF\u0A0F)");
}

struct DecodeCase {
    std::string_view text;
    size_t offset;
    size_t length;
    uint32_t codePoint;  // checked only when length is above 0
};

void PrintTo(const DecodeCase& c, std::ostream* out) {
    *out << testing::PrintToString(c.text) << " at " << c.offset;
}

class DecodeUtf8 : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeUtf8, FindsTheSequenceAtTheOffset) {
    const DecodeCase& c = GetParam();
    uint32_t codePoint = 0xDEADBEEF;
    EXPECT_EQ(DecodeUtf8CodePoint(c.text, c.offset, codePoint), c.length);
    if (c.length > 0) {
        EXPECT_EQ(codePoint, c.codePoint);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeUtf8, testing::Values(
    DecodeCase{"A", 0, 1, 0x41},
    DecodeCase{"\0"sv, 0, 1, 0},
    DecodeCase{"\x7F", 0, 1, 0x7F},
    DecodeCase{"\xC2\x80", 0, 2, 0x80},
    DecodeCase{"a\xC3\xA9", 1, 2, 0xE9},
    DecodeCase{"\xDF\xBF", 0, 2, 0x7FF},
    DecodeCase{"\xE0\xA0\x80", 0, 3, 0x800},
    DecodeCase{"\xE2\x82\xAC", 0, 3, 0x20AC},
    DecodeCase{"\xED\xA0\x80", 0, 3, 0xD800},
    DecodeCase{"\xEF\xBF\xBF", 0, 3, 0xFFFF},
    DecodeCase{"\xF0\x90\x80\x80", 0, 4, 0x10000},
    DecodeCase{"\xF0\x9F\x98\x80", 0, 4, 0x1F600},
    DecodeCase{"\xF4\x8F\xBF\xBF", 0, 4, 0x10FFFF},
    // Overlong forms.
    DecodeCase{"\xC0\x80", 0, 0, 0},
    DecodeCase{"\xC1\xBF", 0, 0, 0},
    DecodeCase{"\xE0\x9F\xBF", 0, 0, 0},
    DecodeCase{"\xF0\x8F\xBF\xBF", 0, 0, 0},
    // Beyond U+10FFFF, and lead bytes that no sequence has.
    DecodeCase{"\xF4\x90\x80\x80", 0, 0, 0},
    DecodeCase{"\xF7\xBF\xBF\xBF", 0, 0, 0},
    DecodeCase{"\xF8\x88\x80\x80\x80", 0, 0, 0},
    DecodeCase{"\xFF", 0, 0, 0},
    // A continuation byte where a sequence should start.
    DecodeCase{"\x80", 0, 0, 0},
    DecodeCase{"\xC3\xA9", 1, 0, 0},
    // A missing continuation byte.
    DecodeCase{"\xC3" "A", 0, 0, 0},
    DecodeCase{"\xE2\x28\xA1", 0, 0, 0},
    DecodeCase{"\xF0\x9F\x98" "A", 0, 0, 0},
    // Cut off by the end of the text, even when memory goes on behind it.
    DecodeCase{"\xE2\x82", 0, 0, 0},
    DecodeCase{std::string_view("\xC3\xA9", 1), 0, 0, 0},
    DecodeCase{std::string_view("\xF0\x9F\x98\x80", 3), 0, 0, 0},
    DecodeCase{"A", 1, 0, 0}));

}  // namespace
}  // namespace ksv::agent
