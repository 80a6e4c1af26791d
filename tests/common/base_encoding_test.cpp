#include "common/base_encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

namespace ksv::agent {
namespace {

std::vector<uint8_t> Bytes(std::string_view text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> Counting(uint8_t first, int step) {
    std::vector<uint8_t> bytes(32);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(first + step * static_cast<int>(i));
    return bytes;
}

struct Vector {
    std::string_view input;
    std::string_view base64;
    std::string_view base32;  // the padded standard text, upper case
};

// The test vectors of RFC 4648, section 10.
constexpr Vector kRfcVectors[] = {
    {"", "", ""},
    {"f", "Zg==", "MY======"},
    {"fo", "Zm8=", "MZXQ===="},
    {"foo", "Zm9v", "MZXW6==="},
    {"foob", "Zm9vYg==", "MZXW6YQ="},
    {"fooba", "Zm9vYmE=", "MZXW6YTB"},
    {"foobar", "Zm9vYmFy", "MZXW6YTBOI======"},
};

TEST(Base64Encode, MatchesTheStandardVectors) {
    for (const Vector& v : kRfcVectors) {
        EXPECT_EQ(Base64Encode(Bytes(v.input)), v.base64) << "input: " << v.input;
    }
}

TEST(Base64Encode, UsesTheWholeAlphabet) {
    // The last characters of the alphabet and both padding lengths.
    EXPECT_EQ(Base64Encode(std::vector<uint8_t>{0xFB, 0xFF}), "+/8=");
    EXPECT_EQ(Base64Encode(std::vector<uint8_t>{0xFF}), "/w==");
    EXPECT_EQ(Base64Encode(std::vector<uint8_t>{0x00, 0x00, 0x00}), "AAAA");
    EXPECT_EQ(Base64Encode(Counting(0, 1)), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
    EXPECT_EQ(Base64Encode(Counting(255, -1)), "//79/Pv6+fj39vX08/Lx8O/u7ezr6uno5+bl5OPi4eA=");
}

TEST(Base32Encode, IsTheLowerCaseStandardTextCutToWholeGroups) {
    for (const Vector& v : kRfcVectors) {
        std::string expected(v.base32.substr(0, v.input.size() * 8 / 5));
        std::transform(expected.begin(), expected.end(), expected.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        EXPECT_EQ(Base32Encode(Bytes(v.input)), expected) << "input: " << v.input;
    }
}

TEST(Base32Encode, DropsTheBitsOfAnUnfinishedGroup) {
    struct Case {
        std::string_view input;
        std::string_view text;
    };
    const Case cases[] = {
        {"hello", "nbswy3dp"},
        {"a", "m"},    // three bits dropped
        {"ab", "mfr"},  // one bit dropped
        {"abc", "mfrg"},
    };
    for (const Case& c : cases) EXPECT_EQ(Base32Encode(Bytes(c.input)), c.text) << "input: " << c.input;
}

TEST(Base32Encode, ThirtyTwoBytesGiveFiftyOneCharacters) {
    EXPECT_EQ(Base32Encode(Counting(0, 1)), "aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dyp");
    EXPECT_EQ(Base32Encode(Counting(255, -1)), "777p37h37l47r57w6x2ph4xr6dx653pm5pvot2hh43s6jy7c4hq");
    for (size_t n = 0; n <= 40; ++n) {
        std::vector<uint8_t> bytes(n, 0xA5);
        std::string text = Base32Encode(bytes);
        EXPECT_EQ(text.size(), n * 8 / 5) << "bytes: " << n;
        EXPECT_EQ(text.find('='), std::string::npos);
    }
}

}  // namespace
}  // namespace ksv::agent
