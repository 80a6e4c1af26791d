#include "tiles/deflate_block.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "tiles/huffman_code.h"

namespace ksv::agent {

namespace {

using namespace deflate;

// The extra bits that follow each literal/length symbol: none for the
// literals and the end of block.
constexpr std::array<uint8_t, kLiteralLengthSymbols> kSymbolExtraBits = [] {
    std::array<uint8_t, kLiteralLengthSymbols> table{};
    for (int s = kFirstLengthSymbol; s < kLiteralLengthSymbols; ++s) {
        table[s] = kLengthExtraBits[s - kFirstLengthSymbol];
    }
    return table;
}();

// One symbol of the run-length coded code lengths of a dynamic header
// (always made whole, so the arrays of them need no clearing).
struct CodeLengthToken {
    uint8_t symbol;      // 0..18
    uint8_t extraBits;   // 2 for 16, 3 for 17, 7 for 18, else 0
    uint8_t extraValue;  // repeat count - 3 (16, 17) or - 11 (18)
};

// Both alphabets' code lengths as one sequence, followed by at least 8
// bytes that are no code length, so that a run can be measured a word at a
// time and ends at the end of the sequence.
constexpr uint8_t kNoLength = 0xFF;
constexpr size_t kSequenceEnd = 8;

// Run-length codes the code lengths of both alphabets as one sequence, so a
// run may cross from the literal/length lengths into the distance lengths.
// Returns the number of tokens written (at most one per length).
size_t CodeLengthTokens(const uint8_t* sequence, size_t size, CodeLengthToken* tokens,
                        std::array<uint32_t, kCodeLengthSymbols>& frequencies) {
    size_t count = 0;
    size_t i = 0;
    while (i < size) {
        uint8_t value = sequence[i];
        const uint64_t repeated = value * 0x0101010101010101u;
        size_t run = 1;
        for (;;) {
            uint64_t word;
            std::memcpy(&word, sequence + i + run, 8);
            if (word != repeated) {
                run += static_cast<size_t>(std::countr_zero(word ^ repeated) >> 3);
                break;
            }
            run += 8;
        }
        i += run;
        auto emit = [&](uint8_t symbol, uint8_t extraBits, uint8_t extraValue) {
            tokens[count++] = {symbol, extraBits, extraValue};
            ++frequencies[symbol];
        };
        if (value == 0) {
            while (run >= 11) {
                size_t count = std::min<size_t>(run, 138);
                emit(18, 7, static_cast<uint8_t>(count - 11));
                run -= count;
            }
            while (run >= 3) {
                size_t count = std::min<size_t>(run, 10);
                emit(17, 3, static_cast<uint8_t>(count - 3));
                run -= count;
            }
            for (; run > 0; --run) emit(0, 0, 0);
        } else {
            emit(value, 0, 0);
            --run;
            while (run >= 3) {
                size_t count = std::min<size_t>(run, 6);
                emit(16, 2, static_cast<uint8_t>(count - 3));
                run -= count;
            }
            for (; run > 0; --run) emit(value, 0, 0);
        }
    }
    return count;
}

}  // namespace

void WriteStoredBlocks(BitWriter& writer, std::span<const uint8_t> raw, bool final) {
    constexpr size_t kMaxChunk = 65535;
    size_t pos = 0;
    do {
        size_t chunk = std::min(kMaxChunk, raw.size() - pos);
        bool last = pos + chunk == raw.size();
        writer.PutBits(final && last ? 1 : 0, 3);  // BFINAL, then BTYPE 00
        writer.AlignToByte();
        uint16_t length = static_cast<uint16_t>(chunk);
        uint16_t complement = static_cast<uint16_t>(~length);
        const uint8_t header[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                   static_cast<uint8_t>(complement), static_cast<uint8_t>(complement >> 8)};
        writer.PutBytes(header, 4);
        writer.PutBytes(raw.data() + pos, chunk);
        pos += chunk;
    } while (pos < raw.size());
}

void WriteDynamicBlock(BitWriter& writer, std::span<const DeflateToken> tokens,
                       const LiteralFrequencies& literalFrequencies,
                       const DistanceFrequencies& distanceFrequencies, std::span<const uint8_t> raw,
                       bool final) {
    HuffmanCode literals = HuffmanCode::Build(literalFrequencies, kLiteralLengthSymbols, kMaxCodeBits);
    HuffmanCode distances = HuffmanCode::Build(distanceFrequencies, kDistanceSymbols, kMaxCodeBits);
    // A block without matches still sends one distance code.
    if (std::all_of(distances.lengths.begin(), distances.lengths.end(), [](uint8_t l) { return l == 0; })) {
        distances.lengths[0] = 1;
        distances.codes[0] = 0;
    }

    int literalCount = kLiteralLengthSymbols;
    while (literalCount > 257 && literals.lengths[literalCount - 1] == 0) --literalCount;
    int distanceCount = kDistanceSymbols;
    while (distanceCount > 1 && distances.lengths[distanceCount - 1] == 0) --distanceCount;

    uint8_t sequence[kLiteralLengthSymbols + kDistanceSymbols + kSequenceEnd];
    std::copy_n(literals.lengths.begin(), literalCount, sequence);
    std::copy_n(distances.lengths.begin(), distanceCount, sequence + literalCount);
    std::memset(sequence + literalCount + distanceCount, kNoLength, kSequenceEnd);
    CodeLengthToken lengthTokenStore[kLiteralLengthSymbols + kDistanceSymbols];
    std::array<uint32_t, kCodeLengthSymbols> lengthFrequencies{};
    const size_t lengthTokenCount = CodeLengthTokens(sequence, static_cast<size_t>(literalCount + distanceCount),
                                                     lengthTokenStore, lengthFrequencies);
    std::span<const CodeLengthToken> lengthTokens(lengthTokenStore, lengthTokenCount);
    HuffmanCode lengthCode = HuffmanCode::Build(lengthFrequencies, kCodeLengthSymbols, kMaxCodeLengthBits);

    int lengthCodeCount = kCodeLengthSymbols;
    while (lengthCodeCount > 4 && lengthCode.lengths[kCodeLengthOrder[lengthCodeCount - 1]] == 0) {
        --lengthCodeCount;
    }

    // Per symbol, the code's length and the extra bits that follow it.
    const uint8_t* literalLengths = literals.lengths.data();
    const uint8_t* distanceLengths = distances.lengths.data();
    uint8_t lengthBits[kLiteralLengthSymbols];  // code length + length extra bits
    for (int s = 0; s < kLiteralLengthSymbols; ++s) lengthBits[s] = literalLengths[s] + kSymbolExtraBits[s];
    uint8_t distanceBits[kDistanceSymbols];  // code length + distance extra bits
    for (int d = 0; d < kDistanceSymbols; ++d) distanceBits[d] = distanceLengths[d] + kDistanceExtraBits[d];

    // The exact size of the dynamic block in bits. Summing over the symbol
    // frequencies gives the same total as summing over the tokens (the
    // end-of-block symbol is counted once in the frequencies; unused
    // symbols count 0 times).
    uint64_t bits = 17 + 3 * static_cast<uint64_t>(lengthCodeCount);
    for (const CodeLengthToken& t : lengthTokens) bits += lengthCode.lengths[t.symbol] + t.extraBits;
    for (int s = 0; s < kLiteralLengthSymbols; ++s) {
        bits += static_cast<uint64_t>(literalFrequencies[s]) * lengthBits[s];
    }
    for (int d = 0; d < kDistanceSymbols; ++d) {
        bits += static_cast<uint64_t>(distanceFrequencies[d]) * distanceBits[d];
    }
    if (!raw.empty() && bits / 8 >= raw.size() + 5) {
        WriteStoredBlocks(writer, raw, final);
        return;
    }

    writer.PutBits((final ? 1u : 0u) | (2u << 1) | static_cast<uint32_t>(literalCount - 257) << 3 |
                       static_cast<uint32_t>(distanceCount - 1) << 8 |
                       static_cast<uint32_t>(lengthCodeCount - 4) << 13,
                   17);
    for (int i = 0; i < lengthCodeCount; ++i) writer.PutBits(lengthCode.lengths[kCodeLengthOrder[i]], 3);
    // Each code-length token as its code and its extra bits in one field (the
    // extra value is 0 when it has none).
    for (const CodeLengthToken& t : lengthTokens) {
        const int length = lengthCode.lengths[t.symbol];
        writer.PutBits(lengthCode.codes[t.symbol] | static_cast<uint32_t>(t.extraValue) << length,
                       length + t.extraBits);
    }

    // Each token as one field: code, length extra, distance code, distance
    // extra; at most 15 + 5 + 15 + 13 = 48 bits.
    const uint16_t* literalCodes = literals.codes.data();
    const uint16_t* distanceCodes = distances.codes.data();
    BitWriter::Burst burst = writer.Begin(bits);
    for (const DeflateToken& t : tokens) {
        if (!t.isMatch()) {
            burst.PutBits(literalCodes[t.symbol], literalLengths[t.symbol]);
            continue;
        }
        uint64_t field = literalCodes[t.symbol] | static_cast<uint64_t>(t.lengthExtra) << literalLengths[t.symbol];
        int count = lengthBits[t.symbol];
        uint64_t distance = distanceCodes[t.distanceCode] |
                            static_cast<uint64_t>(t.distanceExtra) << distanceLengths[t.distanceCode];
        field |= distance << count;
        count += distanceBits[t.distanceCode];
        burst.PutBits(field, count);
    }
    burst.PutBits(literalCodes[kEndOfBlock], literalLengths[kEndOfBlock]);
    writer.End(burst);
}

}  // namespace ksv::agent
