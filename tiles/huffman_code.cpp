#include "tiles/huffman_code.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace ksv::agent {

void SortSymbolsByFrequency(std::span<HuffmanLeaf> leaves) {
    // Every key is distinct, so a plain sort is the stable order.
    std::sort(leaves.begin(), leaves.end());
}

namespace {

uint32_t WeightOf(HuffmanLeaf leaf) { return static_cast<uint32_t>(leaf >> 16); }
uint16_t SymbolOf(HuffmanLeaf leaf) { return static_cast<uint16_t>(leaf); }

// Code lengths of one tree built from the sorted leaves into lengths (by
// symbol); returns the greatest depth.
int TreeDepths(const HuffmanLeaf* leaves, size_t leafCount, uint8_t* lengths) {
    // Internal nodes in the order they are made; the children of each are
    // node ids: below leafCount a leaf, else leafCount + internal index.
    uint64_t weight[kMaxSymbols];
    uint16_t parent[2 * kMaxSymbols];
    size_t nextLeaf = 0;
    size_t nextInternal = 0;
    auto take = [&](size_t made) -> size_t {
        // The front leaf when leaves remain and either no internal node waits
        // or the leaf weighs no more than the front internal node.
        if (nextLeaf < leafCount && (nextInternal == made || WeightOf(leaves[nextLeaf]) <= weight[nextInternal])) {
            return nextLeaf++;
        }
        return leafCount + nextInternal++;
    };
    auto weightOf = [&](size_t node) -> uint64_t {
        return node < leafCount ? WeightOf(leaves[node]) : weight[node - leafCount];
    };
    for (size_t made = 0; made + 1 < leafCount; ++made) {
        size_t first = take(made);
        size_t second = take(made);
        weight[made] = weightOf(first) + weightOf(second);
        parent[first] = static_cast<uint16_t>(leafCount + made);
        parent[second] = static_cast<uint16_t>(leafCount + made);
    }
    // Parents are made after their children, so walking the internal nodes
    // from the root down gives every depth from an already known one.
    uint8_t depth[2 * kMaxSymbols];
    const size_t root = 2 * leafCount - 2;
    depth[root] = 0;
    for (size_t node = root; node-- > leafCount;) {
        depth[node] = static_cast<uint8_t>(std::min(depth[parent[node]] + 1, 255));
    }
    int maxDepth = 0;
    for (size_t leaf = 0; leaf < leafCount; ++leaf) {
        int d = std::min(depth[parent[leaf]] + 1, 255);
        lengths[SymbolOf(leaves[leaf])] = static_cast<uint8_t>(d);
        maxDepth = std::max(maxDepth, d);
    }
    return maxDepth;
}

// BuildHuffmanLengths into lengths (symbolCount entries).
void ComputeLengths(const uint32_t* frequencies, int symbolCount, int maxBits, uint8_t* lengths) {
    if (symbolCount < 0 || static_cast<size_t>(symbolCount) > kMaxSymbols) {
        throw std::invalid_argument("symbol count");
    }
    uint32_t freq[kMaxSymbols];
    std::copy(frequencies, frequencies + symbolCount, freq);
    HuffmanLeaf leaves[kMaxSymbols];
    for (;;) {
        std::memset(lengths, 0, static_cast<size_t>(symbolCount));
        size_t used = 0;
        for (int s = 0; s < symbolCount; ++s) {
            // Written always, kept only for a used symbol: no branch on it.
            leaves[used] = MakeHuffmanLeaf(freq[s], static_cast<uint16_t>(s));
            used += freq[s] > 0;
        }
        if (used == 0) return;
        if (used == 1) {
            lengths[SymbolOf(leaves[0])] = 1;
            return;
        }
        SortSymbolsByFrequency(std::span<HuffmanLeaf>(leaves, used));
        if (TreeDepths(leaves, used, lengths) <= maxBits) return;
        // Too deep: flatten the weights and try again; (f + 1) / 2 keeps
        // every used symbol at a frequency of at least 1.
        for (int i = 0; i < symbolCount; ++i) {
            if (freq[i] > 0) freq[i] = (freq[i] + 1) / 2;
        }
    }
}

// Each byte with its bits in reverse order.
constexpr std::array<uint8_t, 256> kReversedBytes = [] {
    std::array<uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        int r = 0;
        for (int i = 0; i < 8; ++i) r |= ((b >> i) & 1) << (7 - i);
        table[b] = static_cast<uint8_t>(r);
    }
    return table;
}();

// The low length bits of code in reverse order.
uint16_t Reversed(uint32_t code, int length) {
    uint32_t all = static_cast<uint32_t>(kReversedBytes[code & 0xFF]) << 8 | kReversedBytes[(code >> 8) & 0xFF];
    return static_cast<uint16_t>(all >> (16 - length));
}

}  // namespace

std::vector<uint8_t> BuildHuffmanLengths(std::span<const uint32_t> frequencies, int symbolCount,
                                         int maxBits) {
    if (symbolCount < 0 || static_cast<size_t>(symbolCount) > kMaxSymbols) {
        throw std::invalid_argument("symbol count");
    }
    std::vector<uint8_t> lengths(static_cast<size_t>(symbolCount));
    ComputeLengths(frequencies.data(), symbolCount, maxBits, lengths.data());
    return lengths;
}

HuffmanCode HuffmanCode::Build(std::span<const uint32_t> frequencies, int symbolCount, int maxBits) {
    HuffmanCode code;
    code.lengths = BuildHuffmanLengths(frequencies, symbolCount, maxBits);
    code.codes.assign(static_cast<size_t>(symbolCount), 0);

    // Canonical codes (RFC 1951 section 3.2.2).
    uint16_t countOfLength[16] = {};
    for (uint8_t length : code.lengths) ++countOfLength[length];
    countOfLength[0] = 0;
    uint16_t nextCode[16] = {};
    uint16_t value = 0;
    for (int bits = 1; bits <= maxBits; ++bits) {
        value = static_cast<uint16_t>((value + countOfLength[bits - 1]) << 1);
        nextCode[bits] = value;
    }
    for (int s = 0; s < symbolCount; ++s) {
        int length = code.lengths[s];
        if (length == 0) continue;
        code.codes[s] = Reversed(nextCode[length]++, length);
    }
    return code;
}

}  // namespace ksv::agent
