#include "common/format_failure.h"

#include <cstdio>

namespace ksv::agent {

std::string FormatStatus(uint32_t code) {
    char number[16];
    std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(code));
    return number;
}

std::string FormatFailure(const char* call, uint32_t code) {
    return std::string(call) + " failed (" + FormatStatus(code) + ")";
}

}  // namespace ksv::agent
