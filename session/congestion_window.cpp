#include "session/congestion_window.h"

#include <algorithm>
#include <limits>

namespace ksv::agent {

int RecentCongestionKbps(uint64_t nowTick, uint64_t lastDropTick, int64_t lastDropKbps) {
    const int64_t sinceDrop = static_cast<int64_t>(nowTick - lastDropTick);
    if (sinceDrop > kCongestionWindowMs) return 0;
    return static_cast<int>(std::clamp<int64_t>(lastDropKbps, std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max()));
}

}  // namespace ksv::agent
