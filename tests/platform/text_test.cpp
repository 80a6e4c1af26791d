#include "platform/text.h"

#include <gtest/gtest.h>

namespace ksv::platform {
namespace {

TEST(TextConversion, Utf8ToUtf16) {
    struct Case {
        std::string utf8;
        std::wstring utf16;
    };
    const Case cases[] = {
        {"", L""},
        {"C:/ProgramData/Kestrava", L"C:/ProgramData/Kestrava"},
        {"\xC3\xA9", L"\x00E9"},
        {"\xE2\x82\xAC", L"\x20AC"},
        {"\xF0\x9F\x98\x80", L"\xD83D\xDE00"},  // a pair of UTF-16 units
        {"\x80", L"\xFFFD"},
        {"\xC0\x80", L"\xFFFD\xFFFD"},                 // overlong
        {"\xED\xA0\x80", L"\xFFFD\xFFFD\xFFFD"},       // an encoded surrogate
        {"\xF4\x90\x80\x80", L"\xFFFD\xFFFD\xFFFD\xFFFD"},  // above U+10FFFF
        {"\xE2\x82", L"\xFFFD\xFFFD"},                 // cut off
        {"\xC3" "A", L"\xFFFD" L"A"},
    };
    for (const Case& c : cases) EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
}

TEST(TextConversion, Utf16ToUtf8) {
    EXPECT_EQ(Utf16ToUtf8(L"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf16ToUtf8(L"a\xD800" L"b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(Utf16ToUtf8(L"\xDC00"), "\xEF\xBF\xBD");
    EXPECT_EQ(Utf16ToUtf8(std::wstring(1, static_cast<wchar_t>(0x1F600))), "\xF0\x9F\x98\x80");
    EXPECT_EQ(PathFromWide(L"/tmp/k\x00E9y").string(), "/tmp/k\xC3\xA9y");
}

}  // namespace
}  // namespace ksv::platform
