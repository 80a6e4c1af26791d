#include "tests/support/deflate_model.h"

#include <algorithm>
#include <deque>

namespace ksv::agent::model {

namespace {

const int kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int kLengthBits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,
                           193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const int kDistBits[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct Bits {
    std::vector<uint8_t> bytes;
    uint32_t buffer = 0;
    int count = 0;
    void Put(uint32_t value, int n) {
        for (int i = 0; i < n; ++i) {
            buffer |= ((value >> i) & 1u) << count;
            if (++count == 8) {
                bytes.push_back(static_cast<uint8_t>(buffer));
                buffer = 0;
                count = 0;
            }
        }
    }
    void Align() {
        if (count > 0) {
            bytes.push_back(static_cast<uint8_t>(buffer));
            buffer = 0;
            count = 0;
        }
    }
};

struct Token {
    int symbol, lengthExtra, lengthBits, distCode, distExtra, distBits;
    bool match;
};

struct Code {
    std::vector<uint8_t> lengths;
    std::vector<uint32_t> codes;
};

Code BuildCode(const std::vector<uint32_t>& freq, int maxBits) {
    Code code;
    code.lengths = HuffmanLengths(freq, maxBits);
    code.codes.assign(freq.size(), 0);
    int blCount[16] = {};
    for (uint8_t l : code.lengths) if (l) ++blCount[l];
    uint32_t next[17] = {};
    uint32_t c = 0;
    for (int bits = 1; bits <= maxBits; ++bits) {
        c = ((c + blCount[bits - 1]) << 1) & 0xFFFF;
        next[bits] = c;
    }
    for (size_t s = 0; s < freq.size(); ++s) {
        int l = code.lengths[s];
        if (!l) continue;
        uint32_t v = next[l]++;
        uint32_t r = 0;
        for (int i = 0; i < l; ++i) r |= ((v >> (l - 1 - i)) & 1u) << i;
        code.codes[s] = r;
    }
    return code;
}

void Stored(Bits& w, std::span<const uint8_t> raw, bool final) {
    size_t pos = 0;
    do {
        size_t chunk = std::min<size_t>(65535, raw.size() - pos);
        bool last = pos + chunk == raw.size();
        w.Put(final && last ? 1 : 0, 1);
        w.Put(0, 2);
        w.Align();
        w.Put(static_cast<uint32_t>(chunk), 16);
        w.Put(static_cast<uint32_t>(~chunk & 0xFFFF), 16);
        for (size_t i = 0; i < chunk; ++i) w.Put(raw[pos + i], 8);
        pos += chunk;
    } while (pos < raw.size());
}

void Dynamic(Bits& w, const std::vector<Token>& tokens, const std::vector<uint32_t>& litFreq,
             const std::vector<uint32_t>& distFreq, std::span<const uint8_t> raw, bool final) {
    Code lit = BuildCode(litFreq, 15);
    Code dist = BuildCode(distFreq, 15);
    bool anyDist = false;
    for (uint8_t l : dist.lengths) anyDist |= l != 0;
    if (!anyDist) {
        dist.lengths[0] = 1;
        dist.codes[0] = 0;
    }
    int hlit = 286, hdist = 30;
    while (hlit > 257 && lit.lengths[hlit - 1] == 0) --hlit;
    while (hdist > 1 && dist.lengths[hdist - 1] == 0) --hdist;
    std::vector<int> seq;
    for (int i = 0; i < hlit; ++i) seq.push_back(lit.lengths[i]);
    for (int i = 0; i < hdist; ++i) seq.push_back(dist.lengths[i]);
    struct Cl { int symbol, bits, value; };
    std::vector<Cl> cls;
    std::vector<uint32_t> clFreq(19, 0);
    for (size_t i = 0; i < seq.size();) {
        size_t j = i;
        while (j < seq.size() && seq[j] == seq[i]) ++j;
        int v = seq[i];
        int r = static_cast<int>(j - i);
        i = j;
        if (v == 0) {
            while (r >= 11) { int c = std::min(r, 138); cls.push_back({18, 7, c - 11}); r -= c; }
            while (r >= 3) { int c = std::min(r, 10); cls.push_back({17, 3, c - 3}); r -= c; }
            while (r-- > 0) cls.push_back({0, 0, 0});
        } else {
            cls.push_back({v, 0, 0});
            --r;
            while (r >= 3) { int c = std::min(r, 6); cls.push_back({16, 2, c - 3}); r -= c; }
            while (r-- > 0) cls.push_back({v, 0, 0});
        }
    }
    for (const Cl& c : cls) ++clFreq[c.symbol];
    Code cl = BuildCode(clFreq, 7);
    int hclen = 19;
    while (hclen > 4 && cl.lengths[kOrder[hclen - 1]] == 0) --hclen;

    uint64_t estimate = 17 + 3 * hclen;
    for (const Cl& c : cls) estimate += cl.lengths[c.symbol] + c.bits;
    for (const Token& t : tokens) {
        estimate += lit.lengths[t.symbol] + t.lengthBits;
        if (t.match) estimate += dist.lengths[t.distCode] + t.distBits;
    }
    estimate += lit.lengths[256];
    if (!raw.empty() && estimate / 8 >= raw.size() + 5) {
        Stored(w, raw, final);
        return;
    }
    w.Put(final ? 1 : 0, 1);
    w.Put(2, 2);
    w.Put(hlit - 257, 5);
    w.Put(hdist - 1, 5);
    w.Put(hclen - 4, 4);
    for (int i = 0; i < hclen; ++i) w.Put(cl.lengths[kOrder[i]], 3);
    for (const Cl& c : cls) {
        w.Put(cl.codes[c.symbol], cl.lengths[c.symbol]);
        if (c.bits) w.Put(c.value, c.bits);
    }
    for (const Token& t : tokens) {
        w.Put(lit.codes[t.symbol], lit.lengths[t.symbol]);
        if (t.lengthBits) w.Put(t.lengthExtra, t.lengthBits);
        if (t.match) {
            w.Put(dist.codes[t.distCode], dist.lengths[t.distCode]);
            if (t.distBits) w.Put(t.distExtra, t.distBits);
        }
    }
    w.Put(lit.codes[256], lit.lengths[256]);
}

}  // namespace

std::vector<uint8_t> HuffmanLengths(const std::vector<uint32_t>& frequencies, int maxBits) {
    std::vector<uint32_t> freq = frequencies;
    const size_t n = freq.size();
    for (;;) {
        std::vector<uint8_t> lengths(n, 0);
        struct Leaf { uint64_t weight; size_t number; int symbol; };
        std::vector<Leaf> leaves;
        for (size_t s = 0; s < n; ++s) {
            if (freq[s] > 0) leaves.push_back({freq[s], leaves.size(), static_cast<int>(s)});
        }
        if (leaves.empty()) return lengths;
        if (leaves.size() == 1) {
            lengths[leaves[0].symbol] = 1;
            return lengths;
        }
        std::stable_sort(leaves.begin(), leaves.end(), [](const Leaf& a, const Leaf& b) { return a.weight < b.weight; });
        // Nodes: leaves then internal ones; children lists for the depth walk.
        struct Node { uint64_t weight; int left, right, symbol; };
        std::vector<Node> nodes;
        std::deque<int> leafQueue, internalQueue;
        for (const Leaf& l : leaves) {
            leafQueue.push_back(static_cast<int>(nodes.size()));
            nodes.push_back({l.weight, -1, -1, l.symbol});
        }
        auto take = [&]() {
            int id;
            if (!leafQueue.empty() &&
                (internalQueue.empty() || nodes[leafQueue.front()].weight <= nodes[internalQueue.front()].weight)) {
                id = leafQueue.front();
                leafQueue.pop_front();
            } else {
                id = internalQueue.front();
                internalQueue.pop_front();
            }
            return id;
        };
        for (size_t k = 0; k + 1 < leaves.size(); ++k) {
            int a = take();
            int b = take();
            internalQueue.push_back(static_cast<int>(nodes.size()));
            nodes.push_back({nodes[a].weight + nodes[b].weight, a, b, -1});
        }
        int maxDepth = 0;
        std::vector<std::pair<int, int>> stack = {{static_cast<int>(nodes.size()) - 1, 0}};
        while (!stack.empty()) {
            auto [id, depth] = stack.back();
            stack.pop_back();
            if (nodes[id].symbol >= 0) {
                lengths[nodes[id].symbol] = static_cast<uint8_t>(std::min(depth, 255));
                maxDepth = std::max(maxDepth, depth);
            } else {
                stack.push_back({nodes[id].left, depth + 1});
                stack.push_back({nodes[id].right, depth + 1});
            }
        }
        if (maxDepth <= maxBits) return lengths;
        for (uint32_t& f : freq) if (f > 0) f = (f + 1) / 2;
    }
}

std::vector<uint8_t> DeflateRaw(std::span<const uint8_t> data) {
    Bits w;
    const int n = static_cast<int>(data.size());
    if (n == 0) {
        Stored(w, data, true);
        return w.bytes;
    }
    std::vector<int> head(32768, -1), prev(n, -1);
    std::vector<Token> tokens;
    std::vector<uint32_t> litFreq(286, 0), distFreq(30, 0);
    int blockStart = 0;
    int p = 0;
    auto hashAt = [&](int q) {
        uint32_t v = (uint32_t{data[q]} << 16) | (uint32_t{data[q + 1]} << 8) | data[q + 2];
        return (v * 0x9E3779B1u) >> 17;
    };
    auto literal = [&](int q) {
        tokens.push_back({data[q], 0, 0, 0, 0, 0, false});
        ++litFreq[data[q]];
    };
    while (p < n) {
        if (p + 3 > n) {
            literal(p);
            ++p;
        } else {
            uint32_t h = hashAt(p);
            int c = head[h];
            int lower = p <= 32768 ? 0 : p - 32768;
            int maxLen = std::min(258, n - p);
            int L = 0, D = 0;
            for (int examined = 0; examined < 16; ++examined) {
                if (c < 0 || c < lower) break;
                if (data[c + L] == data[p + L] && data[c] == data[p]) {
                    int k = 0;
                    while (k < maxLen && data[c + k] == data[p + k]) ++k;
                    if (k > L) {
                        L = k;
                        D = p - c;
                        if (L >= maxLen) break;
                    }
                }
                c = prev[c];
            }
            prev[p] = head[h];
            head[h] = p;
            if (L < 3) {
                literal(p);
                ++p;
            } else {
                int lc = L == 258 ? 28 : 0;
                if (L != 258) while (lc + 1 < 29 && kLengthBase[lc + 1] <= L) ++lc;
                int dc = 0;
                while (dc + 1 < 30 && kDistBase[dc + 1] <= D) ++dc;
                tokens.push_back({257 + lc, L - kLengthBase[lc], kLengthBits[lc], dc, D - kDistBase[dc], kDistBits[dc], true});
                ++litFreq[257 + lc];
                ++distFreq[dc];
                for (int q = p + 1; q <= p + L - 1; ++q) {
                    if (q + 3 > n) break;
                    uint32_t hq = hashAt(q);
                    prev[q] = head[hq];
                    head[hq] = q;
                }
                p += L;
            }
        }
        if (tokens.size() == 16384) {
            ++litFreq[256];
            Dynamic(w, tokens, litFreq, distFreq, data.subspan(blockStart, p - blockStart), false);
            tokens.clear();
            std::fill(litFreq.begin(), litFreq.end(), 0);
            std::fill(distFreq.begin(), distFreq.end(), 0);
            blockStart = p;
        }
    }
    ++litFreq[256];
    Dynamic(w, tokens, litFreq, distFreq, data.subspan(blockStart, n - blockStart), true);
    w.Align();
    return w.bytes;
}

}  // namespace ksv::agent::model
