#include "common/json_parser.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <utility>

#include "platform/text.h"

namespace ksv::agent {
namespace {

bool IsWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsNumberByte(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Numbers use "." as the decimal point whatever locale the process runs in,
// so they are converted under the C locale, created once.
locale_t CLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

}  // namespace

std::optional<JsonValue> JsonParser::ParseValue(int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    if (AtEnd()) return std::nullopt;
    SkipWhitespace();
    if (AtEnd()) return std::nullopt;

    switch (data[pos]) {
        case '"': {
            JsonValue value;
            value.type = JsonType::String;
            if (!ParseString(value.stringValue)) return std::nullopt;
            return value;
        }
        case '[':
            return ParseArray(depth);
        case '{':
            return ParseObject(depth);
        // Literals are recognised by their own bytes alone; whatever follows
        // them is left to the caller.
        case 't':
        case 'f': {
            bool isTrue = data[pos] == 't';
            if (!(isTrue ? ConsumeLiteral("true", 4) : ConsumeLiteral("false", 5))) return std::nullopt;
            JsonValue value;
            value.type = JsonType::Bool;
            value.boolValue = isTrue;
            return value;
        }
        case 'n':
            if (!ConsumeLiteral("null", 4)) return std::nullopt;
            return JsonValue{};
        default:
            return ParseNumber();
    }
}

std::optional<JsonValue> JsonParser::ParseObject(int depth) {
    if (AtEnd() || data[pos] != '{') return std::nullopt;
    ++pos;
    JsonValue object;
    object.type = JsonType::Object;
    SkipWhitespace();
    if (!AtEnd() && data[pos] == '}') {
        ++pos;
        return object;
    }
    for (;;) {
        SkipWhitespace();
        if (AtEnd() || data[pos] != '"') return std::nullopt;
        std::string key;
        if (!ParseString(key)) return std::nullopt;

        SkipWhitespace();
        if (AtEnd() || data[pos] != ':') return std::nullopt;
        ++pos;

        std::optional<JsonValue> member = ParseValue(depth + 1);
        if (!member) return std::nullopt;
        object.Set(std::move(key), std::move(*member));

        SkipWhitespace();
        if (AtEnd()) return std::nullopt;
        if (data[pos] == ',') {
            ++pos;
            continue;
        }
        if (data[pos] == '}') {
            ++pos;
            return object;
        }
        return std::nullopt;
    }
}

std::optional<JsonValue> JsonParser::ParseArray(int depth) {
    if (AtEnd() || data[pos] != '[') return std::nullopt;
    ++pos;
    JsonValue array;
    array.type = JsonType::Array;
    SkipWhitespace();
    if (!AtEnd() && data[pos] == ']') {
        ++pos;
        return array;
    }
    for (;;) {
        std::optional<JsonValue> element = ParseValue(depth + 1);
        if (!element) return std::nullopt;
        array.arrayValue.push_back(std::move(*element));

        SkipWhitespace();
        if (AtEnd()) return std::nullopt;
        if (data[pos] == ',') {
            ++pos;
            continue;
        }
        if (data[pos] == ']') {
            ++pos;
            return array;
        }
        return std::nullopt;
    }
}

std::optional<JsonValue> JsonParser::ParseNumber() {
    size_t start = pos;
    if (!AtEnd() && (data[pos] == '+' || data[pos] == '-')) ++pos;
    while (!AtEnd() && IsNumberByte(data[pos])) ++pos;
    if (pos == start) return std::nullopt;

    // The conversion wants a terminated text; the run is copied so that the
    // input itself needs no terminator.
    std::string text(data + start, pos - start);
    locale_t locale = CLocale();
    if (locale == static_cast<locale_t>(0)) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    double number = strtod_l(text.c_str(), &end, locale);
    // Converting nothing, stopping inside the run, and overflow or underflow
    // (reported through ERANGE) all fail, as they do for std::stod.
    if (end != text.c_str() + text.size() || errno == ERANGE) return std::nullopt;

    JsonValue value;
    value.type = JsonType::Number;
    value.numberValue = number;
    return value;
}

bool JsonParser::ParseString(std::string& out) {
    out.clear();
    if (AtEnd() || data[pos] != '"') return false;
    ++pos;
    for (;;) {
        if (AtEnd()) return false;
        char c = data[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c != '\\') {
            // Control bytes, NUL bytes and invalid UTF-8 are kept as they are.
            out.push_back(c);
            ++pos;
            continue;
        }
        ++pos;
        if (AtEnd()) return false;
        char escape = data[pos++];
        switch (escape) {
            case '"':
            case '/':
            case '\\':
                out.push_back(escape);
                continue;
            case 'b': out.push_back('\b'); continue;
            case 'f': out.push_back('\f'); continue;
            case 'n': out.push_back('\n'); continue;
            case 'r': out.push_back('\r'); continue;
            case 't': out.push_back('\t'); continue;
            case 'u': break;
            default: return false;
        }
        uint32_t unit = 0;
        if (!ReadHexUnit(pos, unit)) return false;
        pos += 4;
        uint32_t codePoint = unit;
        // A high surrogate pairs only with a directly following, well-formed
        // low-surrogate escape; otherwise it stands alone and what follows is
        // read afresh.
        uint32_t low = 0;
        if (unit >= 0xD800 && unit <= 0xDBFF && size - pos >= 6 && data[pos] == '\\' && data[pos + 1] == 'u' &&
            ReadHexUnit(pos + 2, low) && low >= 0xDC00 && low <= 0xDFFF) {
            codePoint = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            pos += 6;
        }
        platform::AppendUtf8(out, codePoint);
    }
}

void JsonParser::SkipWhitespace() {
    while (!AtEnd() && IsWhitespace(data[pos])) ++pos;
}

bool JsonParser::ConsumeLiteral(const char* literal, size_t length) {
    if (size - pos < length || std::memcmp(data + pos, literal, length) != 0) return false;
    pos += length;
    return true;
}

bool JsonParser::ReadHexUnit(size_t at, uint32_t& unit) const {
    if (at > size || size - at < 4) return false;
    unit = 0;
    for (size_t i = 0; i < 4; ++i) {
        int digit = HexDigitValue(data[at + i]);
        if (digit < 0) return false;
        unit = (unit << 4) | static_cast<uint32_t>(digit);
    }
    return true;
}

}  // namespace ksv::agent
