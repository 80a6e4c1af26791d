#include "tiles/tile_heartbeat.h"

#include "tiles/tile_message_format.h"

namespace ksv::agent {

std::vector<uint8_t> BuildTileHeartbeat(uint32_t nextSequence) {
    std::vector<uint8_t> message(kTileHeartbeatSize);
    message[0] = static_cast<uint8_t>(TileMessageType::Heartbeat);
    StoreBigEndian32(message.data() + 1, nextSequence);
    return message;
}

}  // namespace ksv::agent
