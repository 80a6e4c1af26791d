// The platform's text conversion between UTF-8 and UTF-16. Wide strings hold
// UTF-16 code units (one per wchar_t), as the agent's wide texts always have.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ksv::platform {

// Never fails: every byte sequence that is not valid UTF-8 (overlong forms,
// encoded surrogates, code points above U+10FFFF, cut-off sequences) becomes
// one U+FFFD per offending byte.
std::wstring Utf8ToUtf16(std::string_view text);

// Never fails: an unpaired surrogate becomes U+FFFD. A wchar_t above 0xFFFF
// (a wide literal on this platform) is taken as a code point of its own.
std::string Utf16ToUtf8(std::wstring_view text);

// Appends a code point up to U+10FFFF as 1 to 4 UTF-8 bytes. Surrogate code
// points get their 3-byte form like any other code point below U+10000.
void AppendUtf8(std::string& out, char32_t codePoint);

// File-system paths are UTF-8 here.
std::filesystem::path PathFromWide(std::wstring_view text);

}  // namespace ksv::platform
