// The agent's own DEFLATE compressor and zlib stream writer: a single-pass
// greedy LZ77 coder over hash chains, cut into blocks of 16384 tokens, each
// block dynamic-Huffman coded or stored, whichever is smaller. The output is
// a pure function of the input, so any two runs give the same bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace ksv::agent {

// The zlib stream of data: header 78 01, DeflateRaw(data), Adler-32 of data
// big-endian. Fails only by running out of memory (std::bad_alloc), or with
// std::length_error for inputs of about 2^31 bytes or more (positions
// are 32-bit).
std::vector<uint8_t> ZlibCompress(std::span<const uint8_t> data);

// Raw DEFLATE data of data, without the zlib header and trailer.
std::vector<uint8_t> DeflateRaw(std::span<const uint8_t> data);

}  // namespace ksv::agent
