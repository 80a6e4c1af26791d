// UTF-8 form of a NUL-terminated wide text (UTF-16 code units), as the
// adapter descriptions of the display devices come.
#pragma once

#include <string>

namespace ksv::agent {

// A null pointer or an empty text gives an empty string; invalid UTF-16 (an
// unpaired surrogate) becomes U+FFFD.
std::string WideToUtf8(const wchar_t* text);

}  // namespace ksv::agent
