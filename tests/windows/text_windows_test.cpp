// Text conversion through the system's UTF-8 code page: exact for valid text
// in both directions, U+FFFD for what is not valid, and paths kept in UTF-16.
#include <gtest/gtest.h>

#include "platform/text.h"

namespace ksv::platform {
namespace {

TEST(WindowsText, ValidTextRoundTripsExactly) {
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
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
    }
}

TEST(WindowsText, InvalidInputBecomesReplacementCharactersAndNeverFails) {
    for (const std::string bad : {"\x80", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"}) {
        const std::wstring wide = Utf8ToUtf16(bad);
        ASSERT_FALSE(wide.empty()) << "a conversion of invalid text must not fail";
        for (wchar_t unit : wide) EXPECT_EQ(unit, L'\xFFFD');
    }
    EXPECT_EQ(Utf8ToUtf16("\xC3" "A"), L"\xFFFD" L"A");
    EXPECT_EQ(Utf16ToUtf8(L"a\xD800" L"b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(Utf16ToUtf8(L"\xDC00"), "\xEF\xBF\xBD");
}

TEST(WindowsText, PathsStayWide) {
    EXPECT_EQ(PathFromWide(L"C:/k\x00E9y/device.key").wstring(), L"C:/k\x00E9y/device.key");
}

}  // namespace
}  // namespace ksv::platform
