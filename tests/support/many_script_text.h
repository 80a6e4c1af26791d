// Text for typing tests: Greek, Cyrillic, Hebrew and CJK characters in turn,
// most of them without a key of their own, so that each needs a keycode
// lent to it and typing them changes the keyboard map many times over.
#pragma once

#include <cstddef>
#include <string>

namespace ksv::testing {

// characters: how many, in UTF-8 (rounded down to a multiple of 4).
std::string ManyScriptText(size_t characters);

}  // namespace ksv::testing
