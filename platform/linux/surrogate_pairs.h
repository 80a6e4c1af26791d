// Joins the two halves of UTF-16 surrogate pairs that arrive one unit at a
// time, as the units of Unicode key presses do.
#pragma once

#include <cstdint>

namespace ksv::platform {

class SurrogatePairs {
public:
    enum class Step {
        // The unit completes a code point: a unit outside the surrogates, or
        // a second half after a first.
        kCodePoint,
        // A first half, kept until its second half comes.
        kFirstHalf,
        // A second half without a first: no code point.
        kUnpaired,
    };

    static bool IsFirstHalf(uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
    static bool IsSecondHalf(uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

    // The step that unit makes; codePoint is set on kCodePoint. A first half
    // stays kept across units outside the surrogates.
    Step Take(uint16_t unit, char32_t& codePoint) {
        if (IsFirstHalf(unit)) {
            high_ = unit;
            return Step::kFirstHalf;
        }
        if (IsSecondHalf(unit)) {
            if (high_ == 0) return Step::kUnpaired;
            codePoint = 0x10000 + ((char32_t(high_) - 0xD800) << 10) + (unit - 0xDC00);
            high_ = 0;
            return Step::kCodePoint;
        }
        codePoint = unit;
        return Step::kCodePoint;
    }

private:
    uint16_t high_ = 0;
};

}  // namespace ksv::platform
