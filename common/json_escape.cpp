#include "common/json_escape.h"

namespace ksv::agent {
namespace {

constexpr uint16_t kReplacementCharacter = 0xFFFD;

bool IsContinuation(std::string_view text, size_t index) {
    return index < text.size() && (static_cast<uint8_t>(text[index]) & 0xC0) == 0x80;
}

uint32_t Payload(std::string_view text, size_t index) {
    return static_cast<uint8_t>(text[index]) & 0x3F;
}

}  // namespace

size_t DecodeUtf8CodePoint(std::string_view text, size_t offset, uint32_t& codePoint) {
    if (offset >= text.size()) return 0;
    uint32_t b0 = static_cast<uint8_t>(text[offset]);
    if (b0 < 0x80) {
        codePoint = b0;
        return 1;
    }
    if ((b0 & 0xE0) == 0xC0) {
        if (!IsContinuation(text, offset + 1)) return 0;
        codePoint = ((b0 & 0x1F) << 6) | Payload(text, offset + 1);
        return codePoint >= 0x80 ? 2 : 0;
    }
    if ((b0 & 0xF0) == 0xE0) {
        if (!IsContinuation(text, offset + 1) || !IsContinuation(text, offset + 2)) return 0;
        codePoint = ((b0 & 0x0F) << 12) | (Payload(text, offset + 1) << 6) | Payload(text, offset + 2);
        return codePoint >= 0x800 ? 3 : 0;
    }
    if ((b0 & 0xF8) == 0xF0) {
        if (!IsContinuation(text, offset + 1) || !IsContinuation(text, offset + 2) ||
            !IsContinuation(text, offset + 3)) {
            return 0;
        }
        codePoint = ((b0 & 0x07) << 18) | (Payload(text, offset + 1) << 12) | (Payload(text, offset + 2) << 6) |
                    Payload(text, offset + 3);
        return codePoint >= 0x10000 && codePoint <= 0x10FFFF ? 4 : 0;
    }
    return 0;
}

void AppendJsonUnicodeEscape(std::string& out, uint16_t unit) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    out += "\\u";
    out.push_back(kHexDigits[(unit >> 12) & 0xF]);
    out.push_back(kHexDigits[(unit >> 8) & 0xF]);
    out.push_back(kHexDigits[(unit >> 4) & 0xF]);
    out.push_back(kHexDigits[unit & 0xF]);
}

std::string EscapeJsonString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    size_t offset = 0;
    while (offset < text.size()) {
        uint8_t b = static_cast<uint8_t>(text[offset]);
        if (b >= 0x80) {
            uint32_t codePoint = 0;
            size_t length = DecodeUtf8CodePoint(text, offset, codePoint);
            if (length == 0) {
                // Only the offending byte is replaced; the next ones are
                // looked at afresh.
                AppendJsonUnicodeEscape(out, kReplacementCharacter);
                offset += 1;
            } else if (codePoint >= 0x10000) {
                uint32_t above = codePoint - 0x10000;
                AppendJsonUnicodeEscape(out, static_cast<uint16_t>(0xD800 + (above >> 10)));
                AppendJsonUnicodeEscape(out, static_cast<uint16_t>(0xDC00 + (codePoint & 0x3FF)));
                offset += length;
            } else {
                AppendJsonUnicodeEscape(out, static_cast<uint16_t>(codePoint));
                offset += length;
            }
            continue;
        }
        switch (b) {
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            // Characters that mean something in markup or URLs.
            case '&':
            case '\'':
            case '+':
            case '<':
            case '>':
            case '`':
                AppendJsonUnicodeEscape(out, b);
                break;
            default:
                if (b < 0x20) {
                    AppendJsonUnicodeEscape(out, b);
                } else {
                    out.push_back(static_cast<char>(b));
                }
                break;
        }
        ++offset;
    }
    return out;
}

}  // namespace ksv::agent
