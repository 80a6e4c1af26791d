#include "capture/wide_to_utf8.h"

#include <string_view>

#include "platform/text.h"

namespace ksv::agent {

std::string WideToUtf8(const wchar_t* text) {
    if (text == nullptr || *text == L'\0') return {};
    return platform::Utf16ToUtf8(std::wstring_view(text));
}

}  // namespace ksv::agent
