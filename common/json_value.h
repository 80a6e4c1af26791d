// The tree that the JSON reader builds: one value of any JSON kind, owning its
// whole subtree. Every field exists in every value; `type` says which carries it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ksv::agent {

enum class JsonType : uint32_t {
    Null = 0,
    Bool = 1,
    Number = 2,
    String = 3,
    Array = 4,
    Object = 5,
};

struct JsonValue {
    JsonType type = JsonType::Null;
    bool boolValue = false;
    // Every JSON number is read as a double.
    double numberValue = 0.0;
    // The bytes after escapes are resolved; UTF-8 when the input was.
    std::string stringValue;
    std::vector<JsonValue> arrayValue;
    // Ordered by key bytes, each key once; the transparent comparator lets
    // Find look a key up without copying it.
    std::map<std::string, JsonValue, std::less<>> objectValue;

    // The member with exactly that key (byte comparison); null when this is no
    // Object or has no such member.
    const JsonValue* Find(std::string_view key) const;

    // Makes this an Object and stores the member; a member with the same key
    // gets the new value, so the last one written wins.
    void Set(std::string key, JsonValue value);
};

}  // namespace ksv::agent
