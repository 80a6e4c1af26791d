#include "common/format_failure.h"

#include <cstdio>

namespace ksv::agent {

std::string FormatFailure(const char* call, uint32_t code) {
    char number[16];
    std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(code));
    return std::string(call) + " failed (" + number + ")";
}

}  // namespace ksv::agent
