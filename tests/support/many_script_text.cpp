#include "tests/support/many_script_text.h"

namespace ksv::testing {
namespace {

// Characters of the Basic Multilingual Plane only.
void AppendUtf8(std::string& text, char32_t c) {
    if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
    } else {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    text += static_cast<char>(0x80 | (c & 0x3F));
}

}  // namespace

std::string ManyScriptText(size_t characters) {
    std::string text;
    for (char32_t i = 0; i < characters / 4; ++i) {
        AppendUtf8(text, 0x03B1 + i % 25);  // α to ω
        AppendUtf8(text, 0x0430 + i % 32);  // а to я
        AppendUtf8(text, 0x05D0 + i % 27);  // א to ת
        AppendUtf8(text, 0x4E00 + i);       // 一 onwards, each once
    }
    return text;
}

}  // namespace ksv::testing
