// Length-limited canonical Huffman codes for the compressor. Code lengths
// come from a two-queue Huffman tree; when the tree is too deep every
// frequency is halved (rounding up) and the tree is built again, which keeps
// the result a pure function of the frequencies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ksv::agent {

// The largest alphabet of DEFLATE: 288 literal/length symbols.
inline constexpr size_t kMaxSymbols = 288;

struct HuffmanCode {
    // One code length per symbol; 0 = the symbol has no code.
    std::vector<uint8_t> lengths;
    // One code per symbol, bit-reversed so that it is written least
    // significant bit first like every other DEFLATE field.
    std::vector<uint16_t> codes;

    // The code of symbolCount symbols for these frequencies (at least
    // symbolCount of them), no code longer than maxBits (at most 15).
    static HuffmanCode Build(std::span<const uint32_t> frequencies, int symbolCount, int maxBits);
};

// The code length of each symbol (see above): none used gives all 0, one
// used gives that symbol length 1. At most kMaxSymbols symbols.
std::vector<uint8_t> BuildHuffmanLengths(std::span<const uint32_t> frequencies, int symbolCount,
                                         int maxBits);

// One leaf of the tree, a used symbol and its weight, packed as
// weight << 16 | symbol: the order of these numbers is the order of the
// leaves by weight, ties by symbol.
using HuffmanLeaf = uint64_t;
inline HuffmanLeaf MakeHuffmanLeaf(uint32_t weight, uint16_t symbol) {
    return static_cast<uint64_t>(weight) << 16 | symbol;
}

// Sorts leaves by weight, ties by symbol (the leaves are numbered in
// ascending symbol order, so this is their order by leaf number too, and a
// total order).
void SortSymbolsByFrequency(std::span<HuffmanLeaf> leaves);

}  // namespace ksv::agent
