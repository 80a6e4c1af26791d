#include "tiles/huffman_code.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

namespace ksv::agent {

void SortSymbolsByFrequency(std::vector<HuffmanLeaf>& leaves) {
    // Weight in the high half and the leaf number in the low half make every
    // key distinct, so a plain sort of the keys is the stable order.
    if (leaves.size() > kMaxSymbols) throw std::invalid_argument("symbol count");
    uint64_t keys[kMaxSymbols];
    const size_t count = leaves.size();
    for (size_t i = 0; i < count; ++i) keys[i] = (static_cast<uint64_t>(leaves[i].weight) << 32) | i;
    std::sort(keys, keys + count);
    HuffmanLeaf sorted[kMaxSymbols];
    for (size_t i = 0; i < count; ++i) sorted[i] = leaves[keys[i] & 0xFFFFFFFFu];
    std::copy(sorted, sorted + count, leaves.begin());
}

namespace {

// Code lengths of one tree built from the leaves, in leaf order; the greatest
// depth is returned through maxDepth.
void TreeDepths(const std::vector<HuffmanLeaf>& leaves, std::vector<uint8_t>& lengths, int& maxDepth) {
    const size_t leafCount = leaves.size();
    // Internal nodes in the order they are made; the children of each are
    // node ids: below leafCount a leaf, else leafCount + internal index.
    uint64_t weight[kMaxSymbols];
    uint16_t parent[2 * kMaxSymbols];
    size_t nextLeaf = 0;
    size_t nextInternal = 0;
    auto take = [&](size_t made) -> size_t {
        // The front leaf when leaves remain and either no internal node waits
        // or the leaf weighs no more than the front internal node.
        if (nextLeaf < leafCount && (nextInternal == made || leaves[nextLeaf].weight <= weight[nextInternal])) {
            return nextLeaf++;
        }
        return leafCount + nextInternal++;
    };
    auto weightOf = [&](size_t node) -> uint64_t {
        return node < leafCount ? leaves[node].weight : weight[node - leafCount];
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
    maxDepth = 0;
    for (size_t leaf = 0; leaf < leafCount; ++leaf) {
        int d = std::min(depth[parent[leaf]] + 1, 255);
        lengths[leaves[leaf].symbol] = static_cast<uint8_t>(d);
        maxDepth = std::max(maxDepth, d);
    }
}

}  // namespace

std::vector<uint8_t> BuildHuffmanLengths(std::span<const uint32_t> frequencies, int symbolCount,
                                         int maxBits) {
    if (symbolCount < 0 || static_cast<size_t>(symbolCount) > kMaxSymbols) {
        throw std::invalid_argument("symbol count");
    }
    uint32_t freq[kMaxSymbols];
    std::copy(frequencies.begin(), frequencies.begin() + symbolCount, freq);
    std::vector<uint8_t> lengths(symbolCount, 0);
    std::vector<HuffmanLeaf> leaves;
    leaves.reserve(symbolCount);
    for (;;) {
        leaves.clear();
        for (int s = 0; s < symbolCount; ++s) {
            if (freq[s] > 0) leaves.push_back({freq[s], static_cast<uint16_t>(s)});
        }
        if (leaves.empty()) return lengths;
        if (leaves.size() == 1) {
            lengths[leaves[0].symbol] = 1;
            return lengths;
        }
        SortSymbolsByFrequency(leaves);
        int maxDepth = 0;
        TreeDepths(leaves, lengths, maxDepth);
        if (maxDepth <= maxBits) return lengths;
        // Too deep: flatten the weights and try again; (f + 1) / 2 keeps
        // every used symbol at a frequency of at least 1.
        for (int i = 0; i < symbolCount; ++i) {
            if (freq[i] > 0) freq[i] = (freq[i] + 1) / 2;
        }
        std::fill(lengths.begin(), lengths.end(), 0);
    }
}

HuffmanCode HuffmanCode::Build(std::span<const uint32_t> frequencies, int symbolCount, int maxBits) {
    HuffmanCode code;
    code.lengths = BuildHuffmanLengths(frequencies, symbolCount, maxBits);
    code.codes.assign(symbolCount, 0);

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
        uint32_t c = nextCode[length]++;
        uint32_t reversed = 0;
        for (int i = 0; i < length; ++i) {
            reversed = (reversed << 1) | (c & 1);
            c >>= 1;
        }
        code.codes[s] = static_cast<uint16_t>(reversed);
    }
    return code;
}

}  // namespace ksv::agent
