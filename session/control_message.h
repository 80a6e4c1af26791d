// The control protocol: every payload on the control channel, in both
// directions, is one JSON object with one flat message shape. The writer puts
// every key in declaration order, every time; the reader is lenient, so a
// missing or mistyped member never fails a message.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json_value.h"

namespace ksv::agent {

// The value of ControlMessage::t. Other values name no type; they are read
// like any other message and not acted on.
enum class ControlMessageType : int32_t {
    Text = 0,
    Key = 1,
    Mouse = 2,
    Clipboard = 3,
    QualityReport = 4,
    SelectMonitor = 5,
    MonitorInfo = 9,
    Cursor = 10,
    CtrlAltDel = 11,
    Credentials = 13,
    Repaint = 16,
};

// Fields in the order of their keys on the wire. The codec checks no ranges:
// what a value means is up to the code that acts on it. Fields marked carried
// are read and written but have no behaviour in the agent.
struct ControlMessage {
    int32_t t = 0;                       // "t": a ControlMessageType, kept as read
    std::optional<std::string> s;        // "s": text to type; password of Credentials
    int32_t vk = 0;                      // "vk": virtual-key code, low 16 bits used
    bool down = false;                   // "down": key or button pressed
    int32_t x = 0;                       // "x": 0..65535 across the streamed area
    int32_t y = 0;                       // "y": 0..65535 down the streamed area
    std::optional<int32_t> btn;          // "btn": 0 left, 1 right, 2 middle; absent: none
    int32_t wheel = 0;                   // "wheel": vertical wheel delta
    int32_t hwheel = 0;                  // "hwheel": horizontal wheel delta
    std::optional<std::string> mime;     // "mime": "text/plain" on clipboard text the agent writes
    std::optional<std::string> data;     // "data": clipboard text, UTF-8
    int32_t kbps = 0;                    // "kbps": the viewer's receive rate
    int32_t fps = 0;                     // "fps": carried
    int32_t lossPermille = 0;            // "lossPermille": loss in tenths of a percent
    int32_t rttMs = 0;                   // "rttMs": round-trip time
    std::optional<std::string> preset;   // "preset": quality preset name
    bool gray = false;                   // "gray": grayscale stream wanted
    int32_t vw = 0;                      // "vw": largest useful stream width, below 1 = no limit
    int32_t vh = 0;                      // "vh": largest useful stream height, below 1 = no limit
    int32_t index = 0;                   // "index": monitor index, -1 = all displays
    int32_t count = 0;                   // "count": number of monitors
    bool show = false;                   // "show": draw the pointer into frames
    std::optional<std::string> shape;    // "shape": carried
    std::optional<std::string> reqId;    // "reqId": carried
    std::optional<std::string> url;      // "url": carried
    std::optional<std::string> name;     // "name": user name typed before Tab
    bool run = false;                    // "run": press Enter after the text
    bool ok = false;                     // "ok": carried
    std::optional<std::string> error;    // "error": carried
    std::optional<std::string> path;     // "path": carried
    bool on = false;                     // "on": carried
    std::optional<std::string> pub;      // "pub": carried
    int32_t port = 0;                    // "port": carried
    std::optional<std::string> user;     // "user": carried
    std::optional<std::string> fp;       // "fp": carried
    int64_t expires = 0;                 // "expires": carried
    std::optional<std::string> cmd;      // "cmd": carried
    std::optional<std::string> hostKey;  // "hostKey": carried

    friend bool operator==(const ControlMessage&, const ControlMessage&) = default;
};

// The JSON text of the message: all keys, no white space. Never fails.
std::string SerializeControlMessage(const ControlMessage& message);

// The message, or nothing when the payload is not one JSON object with only
// space, tab, CR and LF around it. Never throws.
std::optional<ControlMessage> ParseControlMessage(std::span<const uint8_t> payload);

// A JSON number as an integer field sees it: truncated toward zero, and
// INT64_MIN for every value whose truncation lies outside the signed 64-bit
// range, infinities and NaN included.
int64_t TruncateJsonNumber(double number);

// Writer pieces. Each appends to out; first is true while no key has been
// written and is cleared by the key.
void WriteJsonKey(std::string& out, bool& first, std::string_view key);
void WriteJsonInt(std::string& out, bool& first, std::string_view key, int64_t value);
// The escaped string in quotes, or null when absent.
void WriteJsonOptString(std::string& out, bool& first, std::string_view key,
                        const std::optional<std::string>& value);
// The number, or null when absent.
void WriteJsonOptNumber(std::string& out, bool& first, std::string_view key, std::optional<int32_t> value);

// The member's text when object has the key and the member is a String;
// absent for a missing member, a Null or any other type.
std::optional<std::string> GetJsonString(const JsonValue& object, std::string_view key);

}  // namespace ksv::agent
