// Feeds arbitrary bytes to the JSON reader. Besides crashes, leaks and time-outs
// it checks that the nesting bound holds for every tree that is accepted, that
// a successful read ends exactly where its value ends, and that the same bytes
// escaped as a string literal read back to text that escapes identically, and
// that a number reads as the C conversion reads it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_escape.h"
#include "common/json_parser.h"

namespace {

int TreeDepth(const ksv::agent::JsonValue& value) {
    int deepest = 0;
    for (const auto& element : value.arrayValue) deepest = std::max(deepest, TreeDepth(element));
    for (const auto& [key, member] : value.objectValue) deepest = std::max(deepest, TreeDepth(member));
    return deepest + 1;
}

// Escaping keeps valid UTF-8 and turns each invalid byte into U+FFFD, so the
// text read back from an escaped literal escapes to the same literal again.
void CheckEscapeRoundTrip(std::string_view bytes) {
    std::string escaped = ksv::agent::EscapeJsonString(bytes);
    for (char c : escaped) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7F) std::abort();
    }
    std::string literal = "\"" + escaped + "\"";
    ksv::agent::JsonParser parser{literal.data(), literal.size(), 0};
    std::optional<ksv::agent::JsonValue> value = parser.ParseValue(0);
    if (!value || parser.pos != literal.size() || value->type != ksv::agent::JsonType::String) std::abort();
    if (ksv::agent::EscapeJsonString(value->stringValue) != escaped) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using ksv::agent::JsonParser;
    const char* text = reinterpret_cast<const char*>(data);

    JsonParser parser{text, size, 0};
    std::optional<ksv::agent::JsonValue> value = parser.ParseValue(0);
    if (parser.pos > size) std::abort();
    // Keeping less changes nothing of what is read and checked.
    JsonParser lean{text, size, 0};
    lean.shallow = true;
    lean.keepMember = [](std::string_view key) { return key.size() == 1; };
    if (lean.ParseValue(0).has_value() != value.has_value() || lean.pos != parser.pos) std::abort();
    CheckEscapeRoundTrip(std::string_view(text, size));
    if (!value) return 0;

    // A top-level number is exactly what the C conversion makes of its bytes
    // (the process runs in the C locale), sign of zero included.
    if (value->type == ksv::agent::JsonType::Number) {
        size_t start = 0;
        while (start < parser.pos && (text[start] == ' ' || text[start] == '\t' || text[start] == '\r' ||
                                      text[start] == '\n')) {
            ++start;
        }
        const std::string run(text + start, parser.pos - start);
        const double expected = std::strtod(run.c_str(), nullptr);
        if (std::memcmp(&expected, &value->numberValue, sizeof(double)) != 0) std::abort();
    }

    // The top-level value plus at most kMaxDepth levels below it.
    if (TreeDepth(*value) > JsonParser::kMaxDepth + 1) std::abort();

    // The reader never looks past the value it returns, so the same bytes cut
    // off right behind it read the same way.
    JsonParser prefix{text, parser.pos, 0};
    std::optional<ksv::agent::JsonValue> again = prefix.ParseValue(0);
    if (!again || prefix.pos != parser.pos || again->type != value->type) std::abort();
    return 0;
}
