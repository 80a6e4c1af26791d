// The between-frames message that tells the viewer the stream is alive.
#pragma once

#include <cstdint>
#include <vector>

namespace ksv::agent {

// The 5-byte message: type 4 and the sequence number the next frame carries.
std::vector<uint8_t> BuildTileHeartbeat(uint32_t nextSequence);

}  // namespace ksv::agent
