// Placeholders for areas of the Windows backend that are not built yet: each
// says once on standard error which area is missing, then refuses.
#pragma once

#include <cstdio>
#include <mutex>

namespace ksv::platform::windows_backend {

// Writes "[platform] <area> is not part of this Windows build" once per area.
inline void ReportMissingArea(std::once_flag& once, const char* area) {
    std::call_once(once, [area] { std::fprintf(stderr, "[platform] %s is not part of this Windows build\n", area); });
}

}  // namespace ksv::platform::windows_backend
