// The constant tables of the DEFLATE format (RFC 1951 sections 3.2.5 and
// 3.2.7), shared by the compressor and the inflate reader.
#pragma once

#include <array>
#include <cstdint>

namespace ksv::agent::deflate {

// Matches are 3..258 bytes long and reach at most 32768 bytes back.
inline constexpr int kMinMatch = 3;
inline constexpr int kMaxMatch = 258;
inline constexpr int kWindowSize = 32768;

// Literal/length alphabet: 0..255 literals, 256 end of block, 257..285 lengths.
inline constexpr int kEndOfBlock = 256;
inline constexpr int kFirstLengthSymbol = 257;
inline constexpr int kLiteralLengthSymbols = 286;
inline constexpr int kDistanceSymbols = 30;
inline constexpr int kCodeLengthSymbols = 19;
inline constexpr int kMaxCodeBits = 15;
inline constexpr int kMaxCodeLengthBits = 7;

// Base length and extra bits of length codes 0..28 (symbols 257..285).
inline constexpr std::array<uint16_t, 29> kLengthBase = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr std::array<uint8_t, 29> kLengthExtraBits = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// Base distance and extra bits of distance codes 0..29.
inline constexpr std::array<uint16_t, 30> kDistanceBase = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr std::array<uint8_t, 30> kDistanceExtraBits = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The order in which a dynamic block header sends the code-length code lengths.
inline constexpr std::array<uint8_t, 19> kCodeLengthOrder = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Length code (0..28) of every match length 3..258, indexed by length - 3:
// the largest code whose base is not above the length, except that 258 has
// its own code 28 (so 227..257 use code 27 with 5 extra bits).
inline constexpr std::array<uint8_t, 256> kLengthCodeOfLength = [] {
    std::array<uint8_t, 256> table{};
    int code = 0;
    for (int length = 3; length <= 258; ++length) {
        while (code + 1 < 28 && kLengthBase[code + 1] <= length) ++code;
        table[length - 3] = static_cast<uint8_t>(length == 258 ? 28 : code);
    }
    return table;
}();

// Distance code (0..29) of a distance 1..32768: the largest code whose base
// is not above it. Above 4, every power of two of distance - 1 holds two codes.
inline constexpr int DistanceCode(uint32_t distance) {
    uint32_t d = distance - 1;
    if (d < 4) return static_cast<int>(d);
    int log2 = 31 - __builtin_clz(d);
    return 2 * log2 + static_cast<int>((d >> (log2 - 1)) & 1);
}

}  // namespace ksv::agent::deflate
