// A small recursive-descent JSON reader: strict about structure (no trailing
// commas, string keys only, nesting bounded), lenient about content (raw bytes
// inside strings pass unchecked, numbers are what the standard double
// conversion accepts from a run of number characters).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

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
    // values are built where they end up instead of being moved up a level.
    bool ReadValue(int depth, JsonValue& out);
    bool ReadObject(int depth, JsonValue& out);
    bool ReadArray(int depth, JsonValue& out);
    bool ReadNumber(JsonValue& out);

    void SkipWhitespace();
    bool AtEnd() const { return pos >= size; }
    bool ConsumeLiteral(const char* literal, size_t length);
    bool ReadHexUnit(size_t at, uint32_t& unit) const;
};

}  // namespace ksv::agent
