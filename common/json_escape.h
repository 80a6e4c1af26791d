// Escaping of byte strings into the bodies of JSON string literals. The output
// is plain 7-bit text: everything above U+007F becomes \u escapes of UTF-16
// units, invalid UTF-8 becomes U+FFFD, and & ' + < > and the grave accent are
// escaped too, so the text can be embedded in markup without further care.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ksv::agent {

// The escaped text, without the surrounding quotes; never fails.
std::string EscapeJsonString(std::string_view text);

// The length (1 to 4) of the valid UTF-8 sequence starting at offset, with its
// code point; 0 when none starts there (overlong forms, code points above
// U+10FFFF, stray or missing continuation bytes, a sequence cut off by the end
// of the text, an offset outside the text). Encoded surrogates are accepted.
size_t DecodeUtf8CodePoint(std::string_view text, size_t offset, uint32_t& codePoint);

// Appends "\u" and the unit as four upper-case hexadecimal digits.
void AppendJsonUnicodeEscape(std::string& out, uint16_t unit);

}  // namespace ksv::agent
