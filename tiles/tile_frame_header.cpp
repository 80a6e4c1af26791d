#include "tiles/tile_frame_header.h"

#include "tiles/tile_message_format.h"

namespace ksv::agent {

std::vector<uint8_t> BuildTileFrameHeader(const TileFrameHeader& header) {
    std::vector<uint8_t> message(kTileFrameHeaderSize);
    uint8_t* out = message.data();
    out[0] = static_cast<uint8_t>(TileMessageType::FrameHeader);
    StoreBigEndian32(out + 1, header.sequence);
    out[5] = header.keyframe ? 1 : 0;
    StoreBigEndian16(out + 6, static_cast<uint32_t>(header.width));
    StoreBigEndian16(out + 8, static_cast<uint32_t>(header.height));
    StoreBigEndian16(out + 10, static_cast<uint32_t>(header.tileHeight));
    StoreBigEndian16(out + 12, static_cast<uint32_t>(header.tileCount));
    return message;
}

}  // namespace ksv::agent
