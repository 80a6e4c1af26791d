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

// Byte order as the object's members are sorted, written out because the keys
// are a few bytes long and a library comparison per step costs more than the
// comparing itself.
bool KeyLess(std::string_view a, std::string_view b) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
}

constexpr size_t kFieldCount = 38;

// The keys in declaration order, and their positions in key order, so that
// one walk over the object's ordered members finds the member of every field.
struct FieldKeys {
    std::array<std::string_view, kFieldCount> keys;
    std::array<size_t, kFieldCount> byKey;
};

const FieldKeys& ControlMessageKeys() {
    static const FieldKeys table = [] {
        FieldKeys t{};
        size_t count = 0;
        ControlMessage sample;
        VisitFields(sample, [&](std::string_view key, auto&) { t.keys[count++] = key; });
        for (size_t i = 0; i < kFieldCount; ++i) t.byKey[i] = i;
        std::sort(t.byKey.begin(), t.byKey.end(), [&](size_t a, size_t b) { return KeyLess(t.keys[a], t.keys[b]); });
        return t;
    }();
    return table;
}

// members[i] is the member with the key of field i, or null.
std::array<const JsonValue*, kFieldCount> MembersOfFields(const JsonValue& object) {
    const FieldKeys& fields = ControlMessageKeys();
    std::array<const JsonValue*, kFieldCount> members{};
    auto member = object.objectValue.begin();
    const auto end = object.objectValue.end();
    for (size_t field : fields.byKey) {
        const std::string_view key = fields.keys[field];
        while (member != end && KeyLess(member->first, key)) ++member;
        if (member == end) break;
        if (!KeyLess(key, member->first)) members[field] = &member->second;
    }
    return members;
}

std::optional<std::string> StringOf(const JsonValue* member) {
    if (member == nullptr || member->type != JsonType::String) return std::nullopt;
    return member->stringValue;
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
    std::optional<JsonValue> value = parser.ParseValue(0);
    if (!value) return std::nullopt;
    for (size_t i = parser.pos; i < payload.size(); ++i) {
        const uint8_t byte = payload[i];
        if (byte != ' ' && byte != '\t' && byte != '\n' && byte != '\r') return std::nullopt;
    }
    if (value->type != JsonType::Object) return std::nullopt;

    // The same member for each field as a lookup of its key would give, from
    // one walk over the ordered members.
    const std::array<const JsonValue*, kFieldCount> members = MembersOfFields(*value);
    ControlMessage message;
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
        [&](std::string_view, std::optional<std::string>& out) { out = StringOf(members[field++]); },
        // A button member that is there but no number still means a button:
        // the left one.
        [&](std::string_view, std::optional<int32_t>& out) {
            const JsonValue* member = members[field++];
            if (member != nullptr && member->type != JsonType::Null) out = LowBits(ReadInteger(member));
        },
    });
    return message;
}

}  // namespace ksv::agent
