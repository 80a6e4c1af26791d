#include "session/control_message.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "common/json_escape.h"
#include "common/json_parser.h"

namespace ksv::agent {
namespace {

// Calls visit(key, field) for every field, in declaration order, which is the
// order of the keys on the wire. The writer and the reader share this list.
template <typename Message, typename Visitor>
void VisitFields(Message& m, Visitor&& visit) {
    visit("t", m.t);
    visit("s", m.s);
    visit("vk", m.vk);
    visit("down", m.down);
    visit("x", m.x);
    visit("y", m.y);
    visit("btn", m.btn);
    visit("wheel", m.wheel);
    visit("hwheel", m.hwheel);
    visit("mime", m.mime);
    visit("data", m.data);
    visit("kbps", m.kbps);
    visit("fps", m.fps);
    visit("lossPermille", m.lossPermille);
    visit("rttMs", m.rttMs);
    visit("preset", m.preset);
    visit("gray", m.gray);
    visit("vw", m.vw);
    visit("vh", m.vh);
    visit("index", m.index);
    visit("count", m.count);
    visit("show", m.show);
    visit("shape", m.shape);
    visit("reqId", m.reqId);
    visit("url", m.url);
    visit("name", m.name);
    visit("run", m.run);
    visit("ok", m.ok);
    visit("error", m.error);
    visit("path", m.path);
    visit("on", m.on);
    visit("pub", m.pub);
    visit("port", m.port);
    visit("user", m.user);
    visit("fp", m.fp);
    visit("expires", m.expires);
    visit("cmd", m.cmd);
    visit("hostKey", m.hostKey);
}

template <typename... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

constexpr size_t kFieldCount = 38;
// "lossPermille".
constexpr size_t kLongestKey = 12;

// The keys in declaration order, and the fields grouped by the length of
// their key: a member's key is compared only with the few keys of its own
// length, and mostly only their first byte.
struct FieldKeys {
    struct SameLength {
        size_t count = 0;
        std::array<uint8_t, kFieldCount> fields{};
    };
    std::array<std::string_view, kFieldCount> keys;
    std::array<SameLength, kLongestKey + 1> byLength;
};

const FieldKeys& ControlMessageKeys() {
    static const FieldKeys table = [] {
        FieldKeys t{};
        size_t count = 0;
        ControlMessage sample;
        VisitFields(sample, [&](std::string_view key, auto&) {
            FieldKeys::SameLength& group = t.byLength[key.size()];
            group.fields[group.count++] = static_cast<uint8_t>(count);
            t.keys[count++] = key;
        });
        return t;
    }();
    return table;
}

bool SameBytes(const char* a, const char* b, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// The field whose key this is, or kFieldCount for a key of no field.
size_t FieldOfKey(std::string_view key) {
    if (key.size() > kLongestKey) return kFieldCount;
    const FieldKeys& fields = ControlMessageKeys();
    const FieldKeys::SameLength& group = fields.byLength[key.size()];
    for (size_t i = 0; i < group.count; ++i) {
        const size_t field = group.fields[i];
        if (SameBytes(fields.keys[field].data(), key.data(), key.size())) return field;
    }
    return kFieldCount;
}

// members[i] is the member with the key of field i, or null: the same member
// a lookup of each key would give, found from the object's few members.
std::array<JsonValue*, kFieldCount> MembersOfFields(JsonValue& object) {
    std::array<JsonValue*, kFieldCount> members{};
    for (auto& [key, member] : object.objectValue) {
        const size_t field = FieldOfKey(key);
        if (field < kFieldCount) members[field] = &member;
    }
    return members;
}

std::optional<std::string> StringOf(const JsonValue* member) {
    if (member == nullptr || member->type != JsonType::String) return std::nullopt;
    return member->stringValue;
}

// The same, taking the text over: each member feeds one field only.
std::optional<std::string> TakeStringOf(JsonValue* member) {
    if (member == nullptr || member->type != JsonType::String) return std::nullopt;
    return std::move(member->stringValue);
}

int64_t ReadInteger(const JsonValue* member) {
    if (member == nullptr || member->type != JsonType::Number) return 0;
    return TruncateJsonNumber(member->numberValue);
}

// The low 32 bits, two's complement.
int32_t LowBits(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

void AppendDecimal(std::string& out, int64_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof(digits), value);
    out.append(digits, result.ptr);
}

}  // namespace

int64_t TruncateJsonNumber(double number) {
    // A cast of a value outside the range (or of NaN) would be undefined, so
    // the range is checked on the truncated double first: -2^63 is exact in a
    // double, 2^63 is the first value above the range, and NaN fails both
    // comparisons.
    const double truncated = std::trunc(number);
    if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0)) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(truncated);
}

void WriteJsonKey(std::string& out, bool& first, std::string_view key) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += key;
    out += "\":";
}

void WriteJsonInt(std::string& out, bool& first, std::string_view key, int64_t value) {
    WriteJsonKey(out, first, key);
    AppendDecimal(out, value);
}

void WriteJsonOptString(std::string& out, bool& first, std::string_view key,
                        const std::optional<std::string>& value) {
    WriteJsonKey(out, first, key);
    if (!value) {
        out += "null";
        return;
    }
    out += '"';
    out += EscapeJsonString(*value);
    out += '"';
}

void WriteJsonOptNumber(std::string& out, bool& first, std::string_view key, std::optional<int32_t> value) {
    WriteJsonKey(out, first, key);
    if (value) {
        AppendDecimal(out, *value);
    } else {
        out += "null";
    }
}

std::optional<std::string> GetJsonString(const JsonValue& object, std::string_view key) {
    return StringOf(object.Find(key));
}

std::string SerializeControlMessage(const ControlMessage& message) {
    std::string out;
    // All keys with null values already take about 450 bytes.
    out.reserve(512);
    out += '{';
    bool first = true;
    VisitFields(message, Overloaded{
        [&](std::string_view key, int32_t value) { WriteJsonInt(out, first, key, value); },
        [&](std::string_view key, int64_t value) { WriteJsonInt(out, first, key, value); },
        [&](std::string_view key, bool value) {
            WriteJsonKey(out, first, key);
            out += value ? "true" : "false";
        },
        [&](std::string_view key, const std::optional<std::string>& value) {
            WriteJsonOptString(out, first, key, value);
        },
        [&](std::string_view key, std::optional<int32_t> value) { WriteJsonOptNumber(out, first, key, value); },
    });
    out += '}';
    return out;
}

std::optional<ControlMessage> ParseControlMessage(std::span<const uint8_t> payload) {
    JsonParser parser;
    parser.data = reinterpret_cast<const char*>(payload.data());
    parser.size = payload.size();
    parser.pos = 0;
    // Every field is a scalar member of the top-level object, so nothing else
    // is kept: the whole text is still read and checked, but the tree holds
    // at most the scalars of the 38 keys, never more than the text itself.
    parser.shallow = true;
    parser.keepMember = [](std::string_view key) { return FieldOfKey(key) < kFieldCount; };
    std::optional<JsonValue> value = parser.ParseValue(0);
    if (!value) return std::nullopt;
    for (size_t i = parser.pos; i < payload.size(); ++i) {
        const uint8_t byte = payload[i];
        if (byte != ' ' && byte != '\t' && byte != '\n' && byte != '\r') return std::nullopt;
    }
    if (value->type != JsonType::Object) return std::nullopt;

    // The same member for each field as a lookup of its key would give, from
    // one walk over the ordered members.
    const std::array<JsonValue*, kFieldCount> members = MembersOfFields(*value);
    // Built in its final place: the message is large enough for a move to show.
    std::optional<ControlMessage> result(std::in_place);
    ControlMessage& message = *result;
    size_t field = 0;
    VisitFields(message, Overloaded{
        [&](std::string_view, int32_t& out) { out = LowBits(ReadInteger(members[field++])); },
        [&](std::string_view, int64_t& out) { out = ReadInteger(members[field++]); },
        [&](std::string_view, bool& out) {
            const JsonValue* member = members[field++];
            if (member == nullptr) return;
            if (member->type == JsonType::Bool) out = member->boolValue;
            if (member->type == JsonType::Number) out = member->numberValue != 0.0;
        },
        [&](std::string_view, std::optional<std::string>& out) { out = TakeStringOf(members[field++]); },
        // A button member that is there but no number still means a button:
        // the left one.
        [&](std::string_view, std::optional<int32_t>& out) {
            const JsonValue* member = members[field++];
            if (member != nullptr && member->type != JsonType::Null) out = LowBits(ReadInteger(member));
        },
    });
    return result;
}

}  // namespace ksv::agent
