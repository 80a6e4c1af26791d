// The command line's UTF-8 paths as wide (UTF-16) text.
#pragma once

#include <string>

namespace ksv::agent {

// Empty in, empty out; invalid UTF-8 becomes U+FFFD and nothing fails.
std::wstring Utf8ToWide(const std::string& text);

}  // namespace ksv::agent
