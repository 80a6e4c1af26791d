#include "tiles/tile_envelope.h"

#include <cstring>
#include <stdexcept>

#include "tiles/tile_message_format.h"

namespace ksv::agent {

bool TileEnvelopeDue(uint32_t epoch, std::string_view protocolId) {
    return epoch != 0 && (protocolId == kTileProtocolV2 || protocolId == kTileProtocolV3);
}

std::vector<uint8_t> BuildTileEnvelope(const TileEnvelope& envelope, std::span<const uint8_t> inner) {
    if (envelope.width < 1 || envelope.width > 65535 || envelope.height < 1 || envelope.height > 65535) {
        throw std::out_of_range("envelope dimensions");
    }
    std::vector<uint8_t> message(kTileEnvelopeSize + inner.size());
    uint8_t* out = message.data();
    out[0] = static_cast<uint8_t>(TileMessageType::Envelope);
    StoreBigEndian32(out + 1, envelope.epoch);
    StoreBigEndian16(out + 5, static_cast<uint32_t>(envelope.width));
    StoreBigEndian16(out + 7, static_cast<uint32_t>(envelope.height));
    if (!inner.empty()) std::memcpy(out + kTileEnvelopeSize, inner.data(), inner.size());
    return message;
}

}  // namespace ksv::agent
