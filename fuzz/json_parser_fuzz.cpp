// Feeds arbitrary bytes to the JSON reader. Besides crashes, leaks and time-outs
// it checks that the nesting bound holds for every tree that is accepted and
// that a successful read ends exactly where its value ends.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "common/json_parser.h"

namespace {

int TreeDepth(const ksv::agent::JsonValue& value) {
    int deepest = 0;
    for (const auto& element : value.arrayValue) deepest = std::max(deepest, TreeDepth(element));
    for (const auto& [key, member] : value.objectValue) deepest = std::max(deepest, TreeDepth(member));
    return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using ksv::agent::JsonParser;
    const char* text = reinterpret_cast<const char*>(data);

    JsonParser parser{text, size, 0};
    std::optional<ksv::agent::JsonValue> value = parser.ParseValue(0);
    if (parser.pos > size) std::abort();
    if (!value) return 0;

    // The top-level value plus at most kMaxDepth levels below it.
    if (TreeDepth(*value) > JsonParser::kMaxDepth + 1) std::abort();

    // The reader never looks past the value it returns, so the same bytes cut
    // off right behind it read the same way.
    JsonParser prefix{text, parser.pos, 0};
    std::optional<ksv::agent::JsonValue> again = prefix.ParseValue(0);
    if (!again || prefix.pos != parser.pos || again->type != value->type) std::abort();
    return 0;
}
