// The agent's reader of zlib streams, used only by its self-checks. It reads
// any conforming stream (stored, fixed and dynamic blocks) and refuses
// damaged input by returning false: every read is bounded by the input,
// every copy by the output written so far, and the output by a cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ksv::agent {

// The most output any caller accepts: 256 MiB.
inline constexpr size_t kInflateOutputCap = 0x10000000;

// Decodes a zlib stream into out (cleared first); true only when the header,
// the DEFLATE data and the Adler-32 trailer all check out. sizeHint is only
// the expected size, for reserving. After a failure out holds what was
// decoded before it.
bool ZlibDecompress(std::span<const uint8_t> stream, std::vector<uint8_t>& out, size_t sizeHint);

// Decodes raw DEFLATE data into out (cleared first), writing no more than
// maxOutput bytes; input after the final block is ignored.
bool InflateRaw(std::span<const uint8_t> data, std::vector<uint8_t>& out, size_t sizeHint,
                size_t maxOutput);

// A canonical Huffman code for decoding, built from code lengths.
struct HuffmanDecodeTable {
    // Codes of each length 0..15; the entry for length 0 is always 0.
    uint16_t counts[16] = {};
    // The symbols that have a code, by code length, then by symbol value.
    std::vector<uint16_t> symbols;
};

// False when a length is above 15 or the lengths are over-subscribed; an
// incomplete code is accepted.
bool BuildHuffmanDecodeTable(HuffmanDecodeTable& table, const uint8_t* lengths, int count);

}  // namespace ksv::agent
