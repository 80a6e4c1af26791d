// The congestion figure that a quality report hands to the rate ladder: the
// tile sender's drain estimate at its last dropped frame, for as long as
// that drop is recent. An older drop says nothing about the link of now.
#pragma once

#include <cstdint>

namespace ksv::agent {

// A drop at most this old still counts.
inline constexpr int64_t kCongestionWindowMs = 3000;

// lastDropKbps while nowTick - lastDropTick (a signed difference of the
// sender's millisecond ticks) is at most kCongestionWindowMs, else 0; kept
// within the range of an int.
int RecentCongestionKbps(uint64_t nowTick, uint64_t lastDropTick, int64_t lastDropKbps);

}  // namespace ksv::agent
