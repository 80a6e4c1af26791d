#include "common/json_parser.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/c_runtime.h"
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

// Runs of at most this many decimal digits stay below 2^53.
constexpr size_t kMaxExactDigits = 15;

}  // namespace

std::optional<JsonValue> JsonParser::ParseValue(int depth) {
    std::optional<JsonValue> value(std::in_place);
    if (!ReadValue(depth, &*value)) value.reset();
    return value;
}

std::optional<JsonValue> JsonParser::ParseObject(int depth) {
    std::optional<JsonValue> value(std::in_place);
    if (!ReadObject(depth, &*value)) value.reset();
    return value;
}

std::optional<JsonValue> JsonParser::ParseArray(int depth) {
    std::optional<JsonValue> value(std::in_place);
    if (!ReadArray(depth, &*value)) value.reset();
    return value;
}

std::optional<JsonValue> JsonParser::ParseNumber() {
    std::optional<JsonValue> value(std::in_place);
    if (!ReadNumber(&*value)) value.reset();
    return value;
}

bool JsonParser::ParseString(std::string& out) { return ReadString(&out); }

bool JsonParser::ReadValue(int depth, JsonValue* out) {
    if (depth > kMaxDepth) return false;
    if (AtEnd()) return false;
    SkipWhitespace();
    if (AtEnd()) return false;

    switch (data[pos]) {
        case '"':
            if (!out) return ReadString(nullptr);
            out->type = JsonType::String;
            return ReadString(&out->stringValue);
        case '[':
            return ReadArray(depth, out);
        case '{':
            return ReadObject(depth, out);
        // Literals are recognised by their own bytes alone; whatever follows
        // them is left to the caller.
        case 't':
        case 'f': {
            bool isTrue = data[pos] == 't';
            if (!(isTrue ? ConsumeLiteral("true", 4) : ConsumeLiteral("false", 5))) return false;
            if (out) {
                out->type = JsonType::Bool;
                out->boolValue = isTrue;
            }
            return true;
        }
        case 'n':
            return ConsumeLiteral("null", 4);
        default:
            return ReadNumber(out);
    }
}

bool JsonParser::ReadObject(int depth, JsonValue* out) {
    if (AtEnd() || data[pos] != '{') return false;
    ++pos;
    if (out) out->type = JsonType::Object;
    JsonValue* content = ContentOf(depth, out);
    SkipWhitespace();
    if (!AtEnd() && data[pos] == '}') {
        ++pos;
        return true;
    }
    std::string key;
    for (;;) {
        SkipWhitespace();
        if (AtEnd() || data[pos] != '"') return false;
        if (!ReadString(&key)) return false;

        SkipWhitespace();
        if (AtEnd() || data[pos] != ':') return false;
        ++pos;

        // The member is read straight into its place in the map; a repeated
        // key starts over from a fresh value, so the last one wins.
        JsonValue* member = nullptr;
        if (content && (depth > 0 || !keepMember || keepMember(key))) {
            auto [slot, inserted] = content->objectValue.try_emplace(std::move(key));
            if (!inserted) slot->second = JsonValue{};
            member = &slot->second;
        }
        if (!ReadValue(depth + 1, member)) return false;

        SkipWhitespace();
        if (AtEnd()) return false;
        if (data[pos] == ',') {
            ++pos;
            continue;
        }
        if (data[pos] == '}') {
            ++pos;
            return true;
        }
        return false;
    }
}

bool JsonParser::ReadArray(int depth, JsonValue* out) {
    if (AtEnd() || data[pos] != '[') return false;
    ++pos;
    if (out) out->type = JsonType::Array;
    JsonValue* content = ContentOf(depth, out);
    SkipWhitespace();
    if (!AtEnd() && data[pos] == ']') {
        ++pos;
        return true;
    }
    for (;;) {
        if (!ReadValue(depth + 1, content ? &content->arrayValue.emplace_back() : nullptr)) return false;

        SkipWhitespace();
        if (AtEnd()) return false;
        if (data[pos] == ',') {
            ++pos;
            continue;
        }
        if (data[pos] == ']') {
            ++pos;
            return true;
        }
        return false;
    }
}

bool JsonParser::ReadNumber(JsonValue* out) {
    const size_t start = pos;
    if (!AtEnd() && (data[pos] == '+' || data[pos] == '-')) ++pos;
    // Leading digits are summed on the way; the sum is used only when they
    // are the whole run and few enough to be exact.
    const size_t digitsStart = pos;
    uint64_t magnitude = 0;
    while (!AtEnd() && data[pos] >= '0' && data[pos] <= '9') {
        if (pos - digitsStart < kMaxExactDigits) magnitude = magnitude * 10 + static_cast<uint64_t>(data[pos] - '0');
        ++pos;
    }
    const size_t digitsEnd = pos;
    while (!AtEnd() && IsNumberByte(data[pos])) ++pos;
    if (pos == start) return false;

    // A sign and at most 15 digits: below 2^53, so the integer converts to a
    // double exactly, which is what the decimal conversion would give, down
    // to the sign of a negative zero.
    const size_t digits = digitsEnd - digitsStart;
    if (digitsEnd == pos && digits >= 1 && digits <= kMaxExactDigits) {
        const double number = static_cast<double>(magnitude);
        if (out) {
            out->type = JsonType::Number;
            out->numberValue = data[start] == '-' ? -number : number;
        }
        return true;
    }

    // The conversion wants a terminated text; the run is copied so that the
    // input itself needs no terminator (on the stack when it is short).
    const size_t length = pos - start;
    char shortText[64];
    std::string longText;
    const char* text = shortText;
    if (length < sizeof(shortText)) {
        std::memcpy(shortText, data + start, length);
        shortText[length] = '\0';
    } else {
        longText.assign(data + start, length);
        text = longText.c_str();
    }
    // Numbers use "." as the decimal point whatever locale the process runs
    // in, so they are converted under the C locale.
    char* end = nullptr;
    errno = 0;
    double number = 0;
    if (!platform::StrtodInCLocale(text, &end, number)) return false;
    // Converting nothing, stopping inside the run, and overflow or underflow
    // (reported through ERANGE) all fail, as they do for std::stod.
    if (end != text + length || errno == ERANGE) return false;

    if (out) {
        out->type = JsonType::Number;
        out->numberValue = number;
    }
    return true;
}

bool JsonParser::ReadString(std::string* out) {
    if (out) out->clear();
    if (AtEnd() || data[pos] != '"') return false;
    ++pos;
    for (;;) {
        // Bytes other than the quote and the backslash are taken as they are
        // (control bytes, NUL bytes and invalid UTF-8 included), a run at a time.
        const size_t runStart = pos;
        while (!AtEnd() && data[pos] != '"' && data[pos] != '\\') ++pos;
        if (out) out->append(data + runStart, pos - runStart);
        if (AtEnd()) return false;
        if (data[pos] == '"') {
            ++pos;
            return true;
        }
        ++pos;
        if (AtEnd()) return false;
        char escape = data[pos++];
        switch (escape) {
            case '"':
            case '/':
            case '\\':
                if (out) out->push_back(escape);
                continue;
            case 'b': if (out) out->push_back('\b'); continue;
            case 'f': if (out) out->push_back('\f'); continue;
            case 'n': if (out) out->push_back('\n'); continue;
            case 'r': if (out) out->push_back('\r'); continue;
            case 't': if (out) out->push_back('\t'); continue;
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
        if (out) platform::AppendUtf8(*out, codePoint);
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
