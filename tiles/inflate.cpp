#include "tiles/inflate.h"

#include <algorithm>
#include <cstring>

#include "tiles/adler32.h"
#include "tiles/deflate_tables.h"

namespace ksv::agent {

bool BuildHuffmanDecodeTable(HuffmanDecodeTable& table, const uint8_t* lengths, int count) {
    std::fill(std::begin(table.counts), std::end(table.counts), 0);
    for (int s = 0; s < count; ++s) {
        if (lengths[s] > 15) return false;
        ++table.counts[lengths[s]];
    }
    table.counts[0] = 0;
    int left = 1;
    for (int length = 1; length <= 15; ++length) {
        left = left * 2 - table.counts[length];
        if (left < 0) return false;
    }
    uint16_t offsets[16] = {};
    for (int length = 1; length < 15; ++length) {
        offsets[length + 1] = static_cast<uint16_t>(offsets[length] + table.counts[length]);
    }
    table.symbols.assign(count, 0);
    for (int s = 0; s < count; ++s) {
        if (lengths[s] != 0) table.symbols[offsets[lengths[s]]++] = static_cast<uint16_t>(s);
    }
    return true;
}

namespace {

using namespace deflate;

// The fixed code lengths of block type 1 (RFC 1951 section 3.2.6).
constexpr int kFixedLiteralSymbols = 288;

class Inflater {
public:
    Inflater(std::span<const uint8_t> input, std::vector<uint8_t>& output, size_t cap)
        : in(input), out(output), maxOutput(cap) {}

    bool Run() {
        for (;;) {
            uint32_t header;
            if (!Bits(3, header)) return false;
            bool final = header & 1;
            switch (header >> 1) {
                case 0:
                    if (!Stored()) return false;
                    break;
                case 1:
                    if (!Fixed()) return false;
                    break;
                case 2:
                    if (!Dynamic()) return false;
                    break;
                default:
                    return false;
            }
            if (final) return true;
        }
    }

private:
    // The next count bits (0..16), least significant first; false when the
    // input is exhausted.
    bool Bits(int count, uint32_t& value) {
        while (bitCount < count) {
            if (pos >= in.size()) return false;
            bitBuffer |= static_cast<uint64_t>(in[pos++]) << bitCount;
            bitCount += 8;
        }
        value = static_cast<uint32_t>(bitBuffer & ((uint64_t{1} << count) - 1));
        bitBuffer >>= count;
        bitCount -= count;
        return true;
    }

    // One symbol, reading the code most significant bit first.
    bool Decode(const HuffmanDecodeTable& table, int& symbol) {
        int code = 0;
        int first = 0;
        int index = 0;
        for (int length = 1; length <= 15; ++length) {
            uint32_t bit;
            if (!Bits(1, bit)) return false;
            code |= static_cast<int>(bit);
            int count = table.counts[length];
            if (code - first < count) {
                symbol = table.symbols[index + code - first];
                return true;
            }
            index += count;
            first = (first + count) * 2;
            code *= 2;
        }
        return false;
    }

    // Grows out without ever reserving past the cap.
    void MakeRoom(size_t more) {
        size_t needed = out.size() + more;
        if (needed <= out.capacity()) return;
        size_t grown = std::max(needed, std::min(out.capacity() * 2, maxOutput));
        out.reserve(std::max<size_t>(grown, std::min<size_t>(4096, maxOutput)));
    }

    bool Stored() {
        // The bit buffer is refilled one byte at a time, so aligning to a
        // byte boundary drops every bit it holds.
        bitBuffer = 0;
        bitCount = 0;
        if (in.size() - pos < 4) return false;
        uint32_t length = in[pos] | (in[pos + 1] << 8);
        uint32_t complement = in[pos + 2] | (in[pos + 3] << 8);
        pos += 4;
        if (length != (~complement & 0xFFFFu)) return false;
        if (out.size() + length > maxOutput) return false;
        if (in.size() - pos < length) return false;
        MakeRoom(length);
        out.insert(out.end(), in.begin() + static_cast<ptrdiff_t>(pos),
                   in.begin() + static_cast<ptrdiff_t>(pos + length));
        pos += length;
        return true;
    }

    bool Fixed() {
        uint8_t lengths[kFixedLiteralSymbols + kDistanceSymbols];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + 288, 8);
        std::fill(lengths + 288, lengths + 288 + kDistanceSymbols, 5);
        HuffmanDecodeTable literals, distances;
        BuildHuffmanDecodeTable(literals, lengths, kFixedLiteralSymbols);
        BuildHuffmanDecodeTable(distances, lengths + kFixedLiteralSymbols, kDistanceSymbols);
        return Data(literals, distances);
    }

    bool Dynamic() {
        uint32_t literalCount, distanceCount, lengthCodeCount;
        if (!Bits(5, literalCount) || !Bits(5, distanceCount) || !Bits(4, lengthCodeCount)) return false;
        literalCount += 257;
        distanceCount += 1;
        lengthCodeCount += 4;

        uint8_t lengthCodeLengths[kCodeLengthSymbols] = {};
        for (uint32_t i = 0; i < lengthCodeCount; ++i) {
            uint32_t length;
            if (!Bits(3, length)) return false;
            lengthCodeLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(length);
        }
        HuffmanDecodeTable lengthCode;
        if (!BuildHuffmanDecodeTable(lengthCode, lengthCodeLengths, kCodeLengthSymbols)) return false;

        // Up to 288 + 32 lengths in one sequence; repeats may cross from the
        // literal/length lengths into the distance lengths.
        uint8_t lengths[288 + 32] = {};
        const uint32_t total = literalCount + distanceCount;
        uint32_t filled = 0;
        while (filled < total) {
            int symbol;
            if (!Decode(lengthCode, symbol)) return false;
            if (symbol < 16) {
                lengths[filled++] = static_cast<uint8_t>(symbol);
                continue;
            }
            uint8_t value = 0;
            uint32_t repeat;
            if (symbol == 16) {
                if (filled == 0) return false;
                value = lengths[filled - 1];
                if (!Bits(2, repeat)) return false;
                repeat += 3;
            } else if (symbol == 17) {
                if (!Bits(3, repeat)) return false;
                repeat += 3;
            } else {
                if (!Bits(7, repeat)) return false;
                repeat += 11;
            }
            // A repeat running past the end is cut there.
            uint32_t end = std::min(total, filled + repeat);
            while (filled < end) lengths[filled++] = value;
        }

        HuffmanDecodeTable literals, distances;
        if (!BuildHuffmanDecodeTable(literals, lengths, static_cast<int>(literalCount))) return false;
        if (!BuildHuffmanDecodeTable(distances, lengths + literalCount, static_cast<int>(distanceCount))) {
            return false;
        }
        return Data(literals, distances);
    }

    bool Data(const HuffmanDecodeTable& literals, const HuffmanDecodeTable& distances) {
        for (;;) {
            int symbol;
            if (!Decode(literals, symbol)) return false;
            if (symbol < 256) {
                if (out.size() >= maxOutput) return false;
                MakeRoom(1);
                out.push_back(static_cast<uint8_t>(symbol));
                continue;
            }
            if (symbol == kEndOfBlock) return true;
            int lengthCode = symbol - kFirstLengthSymbol;
            if (lengthCode >= 29) return false;  // 286 and 287
            uint32_t extra;
            if (!Bits(kLengthExtraBits[lengthCode], extra)) return false;
            size_t length = kLengthBase[lengthCode] + extra;
            int distanceCode;
            if (!Decode(distances, distanceCode)) return false;
            if (distanceCode >= kDistanceSymbols) return false;  // 30 and 31
            if (!Bits(kDistanceExtraBits[distanceCode], extra)) return false;
            size_t distance = kDistanceBase[distanceCode] + extra;
            if (distance > out.size()) return false;
            if (out.size() + length > maxOutput) return false;
            MakeRoom(length);
            size_t start = out.size();
            out.resize(start + length);
            uint8_t* to = out.data() + start;
            const uint8_t* from = to - distance;
            if (distance >= length) {
                std::memcpy(to, from, length);
            } else {
                // Byte by byte: an overlapping copy repeats the pattern.
                for (size_t i = 0; i < length; ++i) to[i] = from[i];
            }
        }
    }

    std::span<const uint8_t> in;
    std::vector<uint8_t>& out;
    size_t maxOutput;
    size_t pos = 0;
    uint64_t bitBuffer = 0;
    int bitCount = 0;
};

}  // namespace

bool InflateRaw(std::span<const uint8_t> data, std::vector<uint8_t>& out, size_t sizeHint, size_t maxOutput) {
    out.clear();
    if (sizeHint >= 1 && sizeHint <= kInflateOutputCap) out.reserve(std::min(sizeHint, maxOutput));
    return Inflater(data, out, maxOutput).Run();
}

bool ZlibDecompress(std::span<const uint8_t> stream, std::vector<uint8_t>& out, size_t sizeHint) {
    out.clear();
    if (stream.size() < 6) return false;
    uint32_t cmf = stream[0];
    uint32_t flg = stream[1];
    if ((cmf & 0x0F) != 8) return false;
    if ((cmf * 256 + flg) % 31 != 0) return false;
    if (flg & 0x20) return false;  // preset dictionary
    if (!InflateRaw(stream.subspan(2, stream.size() - 6), out, sizeHint, kInflateOutputCap)) return false;
    const uint8_t* trailer = stream.data() + stream.size() - 4;
    uint32_t expected = (static_cast<uint32_t>(trailer[0]) << 24) | (static_cast<uint32_t>(trailer[1]) << 16) |
                        (static_cast<uint32_t>(trailer[2]) << 8) | trailer[3];
    return Adler32(out) == expected;
}

}  // namespace ksv::agent
