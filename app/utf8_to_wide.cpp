#include "app/utf8_to_wide.h"

#include "platform/text.h"

namespace ksv::agent {

std::wstring Utf8ToWide(const std::string& text) {
    if (text.empty()) return {};
    return platform::Utf8ToUtf16(text);
}

}  // namespace ksv::agent
