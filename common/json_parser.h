// A small recursive-descent JSON reader: strict about structure (no trailing
// commas, string keys only, nesting bounded), lenient about content (raw bytes
// inside strings pass unchecked, numbers are what the standard double
// conversion accepts from a run of number characters).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_value.h"

namespace ksv::agent {

struct JsonParser {
    // Values nested deeper than this below the top-level value fail the text;
    // it also bounds the reader's recursion, so hostile input cannot exhaust
    // the stack.
    static constexpr int kMaxDepth = 64;

    // The text need not end in a NUL and may contain NUL bytes.
    const char* data = nullptr;
    size_t size = 0;
    // The read position; after a successful ParseValue it stands just behind
    // the value, and after a failure where the failure was found.
    size_t pos = 0;

    // What the reader keeps of what it reads; every byte is read and checked
    // all the same, so a text succeeds or fails exactly as without them. A
    // reader that looks only at the scalar members of a top-level object
    // sets both, and its tree then holds no more than the scalars it keeps:
    // however a hostile text nests or repeats, the tree cannot outgrow it.
    // Members of a top-level object whose key this rejects are not kept (all
    // are kept when it is empty).
    std::function<bool(std::string_view key)> keepMember = nullptr;
    // Arrays and objects below the top-level value keep their kind but no
    // content.
    bool shallow = false;

    // Skips whitespace and reads one value, the top-level one at depth 0.
    // Nothing behind the value is consumed, not even whitespace: the caller
    // decides what may follow. Empty on any failure; nothing throws.
    std::optional<JsonValue> ParseValue(int depth);

    // The pieces of ParseValue; each starts at pos and advances it.
    std::optional<JsonValue> ParseObject(int depth);
    std::optional<JsonValue> ParseArray(int depth);
    std::optional<JsonValue> ParseNumber();
    bool ParseString(std::string& out);

private:
    // The same readers, filling a default value in place so that nested
    // values are built where they end up instead of being moved up a level;
    // a null out reads and checks the value without keeping any of it.
    bool ReadValue(int depth, JsonValue* out);
    bool ReadObject(int depth, JsonValue* out);
    bool ReadArray(int depth, JsonValue* out);
    bool ReadNumber(JsonValue* out);
    bool ReadString(std::string* out);
    // Where the content of a container at this depth goes: out itself, or
    // nowhere when the reader keeps no content at that depth.
    JsonValue* ContentOf(int depth, JsonValue* out) const { return shallow && depth > 0 ? nullptr : out; }

    void SkipWhitespace();
    bool AtEnd() const { return pos >= size; }
    bool ConsumeLiteral(const char* literal, size_t length);
    bool ReadHexUnit(size_t at, uint32_t& unit) const;
};

}  // namespace ksv::agent
