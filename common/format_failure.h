// The error text of a failing platform call, in the one form that every part
// of the agent prints: "<call> failed (0x<eight upper-case hex digits>)".
#pragma once

#include <cstdint>
#include <string>

namespace ksv::agent {

std::string FormatFailure(const char* call, uint32_t code);
// The status alone, as FormatFailure shows it: "0x" and eight hex digits.
std::string FormatStatus(uint32_t code);

}  // namespace ksv::agent
