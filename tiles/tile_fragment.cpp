#include "tiles/tile_fragment.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "tiles/tile_message_format.h"

namespace ksv::agent {

bool TileMessageNeedsFragments(std::string_view protocolId, uint64_t messageLength) {
    return protocolId == kTileProtocolV3 && messageLength + kTileEnvelopeSize > kTileTransportUnit;
}

std::vector<std::vector<uint8_t>> FragmentMessage(uint32_t messageId, std::span<const uint8_t> message) {
    const uint64_t total = message.size();
    if (total == 0 || total > kTileFragmentInputLimit) throw std::out_of_range("fragment input");
    const uint64_t count = (total + kTileFragmentPiece - 1) / kTileFragmentPiece;
    if (count > kTileFragmentCountLimit) throw std::out_of_range("fragment count");

    std::vector<std::vector<uint8_t>> fragments;
    fragments.reserve(count);
    for (uint64_t index = 0; index < count; ++index) {
        const uint64_t offset = index * kTileFragmentPiece;
        const uint64_t piece = std::min<uint64_t>(total - offset, kTileFragmentPiece);
        std::vector<uint8_t> fragment(kTileFragmentHeaderSize + piece);
        uint8_t* out = fragment.data();
        out[0] = static_cast<uint8_t>(TileMessageType::Fragment);
        StoreBigEndian32(out + 1, messageId);
        StoreBigEndian32(out + 5, total);
        StoreBigEndian16(out + 9, index);
        StoreBigEndian16(out + 11, count);
        std::memcpy(out + kTileFragmentHeaderSize, message.data() + offset, piece);
        fragments.push_back(std::move(fragment));
    }
    return fragments;
}

}  // namespace ksv::agent
