// One block of the compressor's output: the LZ77 tokens of a stretch of
// input with their symbol frequencies, written as a dynamic-Huffman block or,
// when that would not be smaller, as stored blocks of the raw bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "tiles/bit_writer.h"
#include "tiles/deflate_tables.h"

namespace ksv::agent {

// One literal or match, packed into 32 bits (a block holds up to 16384).
// The counts of extra bits and the kind follow from the codes.
struct DeflateToken {
    uint32_t symbol : 9;          // literal byte 0..255, or 257 + length code
    uint32_t lengthExtra : 5;     // length - base length of the code
    uint32_t distanceCode : 5;    // 0..29
    uint32_t distanceExtra : 13;  // distance - base distance of the code

    bool isMatch() const { return symbol >= deflate::kFirstLengthSymbol; }
    int lengthExtraBits() const {
        return isMatch() ? deflate::kLengthExtraBits[symbol - deflate::kFirstLengthSymbol] : 0;
    }
    int distanceExtraBits() const { return isMatch() ? deflate::kDistanceExtraBits[distanceCode] : 0; }
};
static_assert(sizeof(DeflateToken) == 4);

inline DeflateToken LiteralToken(uint8_t byte) { return DeflateToken{byte, 0, 0, 0}; }

// A match of length 3..258 at distance 1..32768.
inline DeflateToken MatchToken(int length, int distance) {
    int lengthCode = deflate::kLengthCodeOfLength[length - deflate::kMinMatch];
    int distanceCode = deflate::DistanceCode(static_cast<uint32_t>(distance));
    return DeflateToken{static_cast<uint32_t>(deflate::kFirstLengthSymbol + lengthCode),
                        static_cast<uint32_t>(length - deflate::kLengthBase[lengthCode]),
                        static_cast<uint32_t>(distanceCode),
                        static_cast<uint32_t>(distance - deflate::kDistanceBase[distanceCode])};
}

using LiteralFrequencies = std::array<uint32_t, deflate::kLiteralLengthSymbols>;
using DistanceFrequencies = std::array<uint32_t, deflate::kDistanceSymbols>;

// Writes tokens (whose frequencies, including one end-of-block, are given) as
// a dynamic block, unless raw is not empty and the block's exact size in
// bits / 8 is at least raw.size() + 5: then raw goes out as stored blocks.
void WriteDynamicBlock(BitWriter& writer, std::span<const DeflateToken> tokens,
                       const LiteralFrequencies& literalFrequencies,
                       const DistanceFrequencies& distanceFrequencies, std::span<const uint8_t> raw,
                       bool final);

// raw as stored blocks of at most 65535 bytes (one even when raw is empty);
// only the last chunk carries the final bit, and only when final is set.
void WriteStoredBlocks(BitWriter& writer, std::span<const uint8_t> raw, bool final);

}  // namespace ksv::agent
