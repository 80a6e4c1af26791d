// Fragments: how a message too long for one v3 transport unit is cut into
// pieces that each fit one unit with their own header and envelope.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ksv::agent {

// Under "kestrava.tiles.v3" a message is fragmented when it would exceed one
// transport unit (16384 bytes) together with its 9-byte envelope.
bool TileMessageNeedsFragments(std::string_view protocolId, uint64_t messageLength);

// The fragments of message, in index order: type 6, messageId, the total
// length, the index and the count, then bytes [index x 16362, (index + 1) x
// 16362) of the message (the last piece is shorter). Throws std::out_of_range
// "fragment input" for an empty message or one above 8388608 bytes, and
// "fragment count" for one that would need more than 65535 fragments.
std::vector<std::vector<uint8_t>> FragmentMessage(uint32_t messageId, std::span<const uint8_t> message);

}  // namespace ksv::agent
