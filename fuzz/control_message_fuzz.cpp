// Control messages come straight from the viewer. Whatever they hold, the
// reader must not crash, and every message it accepts must survive a write and
// a second read: unchanged when its strings are valid UTF-8 without encoded
// surrogates and its expiry is exact in a double, and stable from the first
// write on otherwise (the writer replaces invalid bytes, and a surrogate pair
// encoded as two 3-byte forms comes back joined).
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "common/json_escape.h"
#include "session/control_message.h"

namespace {

using ksv::agent::ControlMessage;

std::optional<ControlMessage> Parse(const std::string& text) {
    return ksv::agent::ParseControlMessage(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

bool SurvivesEscaping(const std::optional<std::string>& text) {
    if (!text) return true;
    for (size_t offset = 0; offset < text->size();) {
        uint32_t codePoint = 0;
        const size_t length = ksv::agent::DecodeUtf8CodePoint(*text, offset, codePoint);
        if (length == 0 || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return false;
        offset += length;
    }
    return true;
}

bool WritesBackExactly(const ControlMessage& m) {
    constexpr int64_t kExactInDouble = int64_t{1} << 53;
    if (m.expires > kExactInDouble || m.expires < -kExactInDouble) return false;
    for (const auto* field : {&m.s, &m.mime, &m.data, &m.preset, &m.shape, &m.reqId, &m.url, &m.name, &m.error,
                              &m.path, &m.pub, &m.user, &m.fp, &m.cmd, &m.hostKey}) {
        if (!SurvivesEscaping(*field)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<ControlMessage> message = ksv::agent::ParseControlMessage(std::span(data, size));
    if (!message) return 0;
    const std::string text = ksv::agent::SerializeControlMessage(*message);
    const std::optional<ControlMessage> again = Parse(text);
    if (!again) std::abort();
    if (WritesBackExactly(*message) && !(*again == *message)) std::abort();
    const std::string second = ksv::agent::SerializeControlMessage(*again);
    const std::optional<ControlMessage> third = Parse(second);
    if (!third || !(*third == *again) || ksv::agent::SerializeControlMessage(*third) != second) std::abort();
    return 0;
}
