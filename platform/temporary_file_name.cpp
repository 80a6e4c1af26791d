#include "platform/temporary_file_name.h"

namespace ksv::platform {
namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";

}  // namespace

std::string TemporaryFileSuffix(uint64_t processId, uint64_t serial) {
    return std::string(kTemporaryMark) + std::to_string(processId) + "-" + std::to_string(serial);
}

bool IsTemporaryFileName(std::string_view name) {
    const size_t mark = name.rfind(kTemporaryMark);
    if (mark == std::string_view::npos || mark == 0) return false;
    const std::string_view rest = name.substr(mark + kTemporaryMark.size());
    if (rest.empty() || rest.front() == '-' || rest.back() == '-') return false;
    int dashes = 0;
    for (char c : rest) {
        if (c == '-') {
            if (++dashes > 1) return false;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace ksv::platform
