// The injector's UTF-16 units become code points: pairs are joined, a
// first half waits, a second half alone gives nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/surrogate_pairs.h"

namespace ksv::platform {
namespace {

TEST(SurrogatePairsTest, UnitsBecomeCodePoints) {
    struct Case {
        std::string name;
        std::vector<uint16_t> units;
        std::u32string codePoints;
    };
    const std::vector<Case> cases = {
        {"units outside the surrogates pass", {u'q', 0x20AC, 0xFFFF}, U"q\u20AC\uFFFF"},
        {"a pair is one code point", {0xD83D, 0xDE00}, U"\U0001F600"},
        {"the extremes of the pairs", {0xD800, 0xDC00, 0xDBFF, 0xDFFF}, U"\U00010000\U0010FFFF"},
        {"a second half alone is dropped", {0xDE00, u'a'}, U"a"},
        {"a pair is used once", {0xD83D, 0xDE00, 0xDE01}, U"\U0001F600"},
        {"a later first half replaces an earlier one", {0xD83D, 0xD83E, 0xDD14}, U"\U0001F914"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurrogatePairs pairs;
        std::u32string out;
        for (uint16_t unit : c.units) {
            char32_t codePoint = 0;
            const SurrogatePairs::Step step = pairs.Take(unit, codePoint);
            EXPECT_EQ(step == SurrogatePairs::Step::kFirstHalf, SurrogatePairs::IsFirstHalf(unit));
            if (step == SurrogatePairs::Step::kCodePoint) out.push_back(codePoint);
        }
        EXPECT_EQ(out, c.codePoints);
    }
}

}  // namespace
}  // namespace ksv::platform
