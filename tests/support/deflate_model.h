// A plain, slow transcription of the agent's compressor, written without
// any of its shortcuts (bit-at-a-time output, per-token size estimate,
// byte-by-byte match counting, cleared tables). Tests compare the real
// compressor with it byte for byte on many inputs.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace ksv::agent::model {

std::vector<uint8_t> DeflateRaw(std::span<const uint8_t> data);

// Code lengths of the length-limited Huffman code for these frequencies.
std::vector<uint8_t> HuffmanLengths(const std::vector<uint32_t>& frequencies, int maxBits);

}  // namespace ksv::agent::model
