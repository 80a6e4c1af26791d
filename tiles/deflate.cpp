#include "tiles/deflate.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "tiles/adler32.h"
#include "tiles/bit_writer.h"
#include "tiles/deflate_block.h"
#include "tiles/deflate_tables.h"

namespace ksv::agent {

namespace {

using namespace deflate;

// Hash chains index positions by a 15-bit hash of their next three bytes.
constexpr int kHashBits = 15;
constexpr int kHashSize = 1 << kHashBits;
// Candidates examined per position at most: the coder favours speed.
constexpr int kMaxCandidates = 16;
// Tokens per block.
constexpr int kBlockTokens = 16384;
// Positions at least this far from the end may read a whole longest match
// plus one 8-byte word without bounds checks; the last ones take the
// checked path, which makes the same choices.
constexpr int kFastMargin = kMaxMatch + 8;

uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// The hash of data[p], data[p+1], data[p+2] taken as a big-endian number.
uint32_t HashOf(uint32_t threeBytes) { return (threeBytes * 0x9E3779B1u) >> (32 - kHashBits); }

// The three bytes at p from a 4-byte load (needs p + 4 <= end).
uint32_t HashAt(const uint8_t* p) {
    static_assert(std::endian::native == std::endian::little);
    return HashOf(__builtin_bswap32(Load32(p)) >> 8);
}

// The same from single bytes (needs only p + 3 <= end).
uint32_t HashAtEnd(const uint8_t* p) {
    return HashOf((static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2]);
}

// Equal bytes at a and b, up to 258; reads whole words up to 264 bytes on.
int CountEqual(const uint8_t* a, const uint8_t* b) {
    for (int k = 0; k < kMaxMatch; k += 8) {
        uint64_t diff = Load64(a + k) ^ Load64(b + k);
        if (diff != 0) return std::min(k + (std::countr_zero(diff) >> 3), kMaxMatch);
    }
    return kMaxMatch;
}

// Equal bytes at a and b, up to limit, one byte at a time.
int CountEqualAtEnd(const uint8_t* a, const uint8_t* b, int limit) {
    int k = 0;
    while (k < limit && a[k] == b[k]) ++k;
    return k;
}

// The hash heads and chains of one call. The head table is not cleared:
// a bitmap of the hashes seen so far marks the valid entries, which keeps
// the set-up of a call proportional to its input instead of the table.
class HashChains {
public:
    explicit HashChains(size_t inputSize)
        : head(new int32_t[kHashSize]), prev(new int32_t[inputSize]) {}

    // Enters position p with hash h and returns the previous head of h
    // (-1 when none): the first candidate of p's search.
    int32_t Insert(int32_t p, uint32_t h) {
        uint64_t& word = seen[h >> 6];
        uint64_t bit = uint64_t{1} << (h & 63);
        int32_t previous = (word & bit) ? head[h] : -1;
        word |= bit;
        prev[p] = previous;
        head[h] = p;
        return previous;
    }

    int32_t Previous(int32_t position) const { return prev[position]; }

private:
    std::unique_ptr<int32_t[]> head;
    std::unique_ptr<int32_t[]> prev;
    uint64_t seen[kHashSize / 64] = {};
};

struct Match {
    int length = 0;
    int distance = 0;
};

// Greedy search along p's chain from candidate c: the first of at most 16
// candidates (not below lower) with the longest match, stopping once a match
// reaches maxLen. A candidate can only beat the best length L when its byte
// at L matches, so that byte and the first one are checked before counting.
template <bool kNearEnd>
Match LongestMatch(const uint8_t* data, int32_t p, int maxLen, int32_t c, int32_t lower,
                   const HashChains& chains) {
    Match best;
    const uint8_t* here = data + p;
    for (int examined = 0; examined < kMaxCandidates && c >= lower; ++examined) {
        const uint8_t* there = data + c;
        if (there[best.length] == here[best.length] && there[0] == here[0]) {
            int length = kNearEnd ? CountEqualAtEnd(there, here, maxLen) : CountEqual(there, here);
            if (length > best.length) {
                best.length = length;
                best.distance = p - c;
                if (length >= maxLen) break;
            }
        }
        c = chains.Previous(c);
    }
    return best;
}

class Compressor {
public:
    Compressor(std::span<const uint8_t> input, std::vector<uint8_t>& out)
        : data(input.data()),
          n(static_cast<int32_t>(input.size())),
          // Tokens never outnumber the input bytes.
          tokens(new DeflateToken[std::min<size_t>(kBlockTokens, input.size())]),
          chains(input.size()),
          // A dynamic block is never written longer than its raw bytes + 6;
          // stored chunks cost 5 bytes per 65535.
          writer(out, input.size() + input.size() / 1024 + 128) {}

    void Run() {
        int32_t p = 0;
        const int32_t fastEnd = n - kFastMargin;
        while (p < fastEnd) {
            int32_t candidate = chains.Insert(p, HashAt(data + p));
            int32_t lower = p > kWindowSize ? p - kWindowSize : 0;
            Match m = LongestMatch<false>(data, p, kMaxMatch, candidate, lower, chains);
            if (m.length < kMinMatch) {
                EmitLiteral(data[p]);
                ++p;
            } else {
                EmitMatch(m);
                for (int32_t q = p + 1, end = p + m.length; q < end; ++q) chains.Insert(q, HashAt(data + q));
                p += m.length;
            }
            EndToken(p);
        }
        while (p < n) {
            if (p + kMinMatch > n) {
                EmitLiteral(data[p]);
                ++p;
            } else {
                int32_t candidate = chains.Insert(p, HashAtEnd(data + p));
                int32_t lower = p > kWindowSize ? p - kWindowSize : 0;
                int maxLen = std::min(kMaxMatch, n - p);
                Match m = LongestMatch<true>(data, p, maxLen, candidate, lower, chains);
                if (m.length < kMinMatch) {
                    EmitLiteral(data[p]);
                    ++p;
                } else {
                    EmitMatch(m);
                    for (int32_t q = p + 1, end = p + m.length; q < end && q + kMinMatch <= n; ++q) {
                        chains.Insert(q, HashAtEnd(data + q));
                    }
                    p += m.length;
                }
            }
            EndToken(p);
        }
        FlushBlock(n, true);
        writer.AlignToByte();
        writer.Finish();
    }

private:
    void EmitLiteral(uint8_t byte) {
        tokens[tokenCount++] = LiteralToken(byte);
        ++literalFrequencies[byte];
    }

    void EmitMatch(Match m) {
        DeflateToken t = MatchToken(m.length, m.distance);
        tokens[tokenCount++] = t;
        ++literalFrequencies[t.symbol];
        ++distanceFrequencies[t.distanceCode];
    }

    // A full token list closes a (non-final) block at position p.
    void EndToken(int32_t p) {
        if (tokenCount == kBlockTokens) FlushBlock(p, false);
    }

    // Writes the tokens of the input from blockStart up to end as one block.
    void FlushBlock(int32_t end, bool final) {
        ++literalFrequencies[kEndOfBlock];
        WriteDynamicBlock(writer, std::span<const DeflateToken>(tokens.get(), tokenCount), literalFrequencies,
                          distanceFrequencies,
                          std::span<const uint8_t>(data + blockStart, static_cast<size_t>(end - blockStart)),
                          final);
        tokenCount = 0;
        literalFrequencies.fill(0);
        distanceFrequencies.fill(0);
        blockStart = end;
    }

    const uint8_t* data;
    int32_t n;
    std::unique_ptr<DeflateToken[]> tokens;
    int tokenCount = 0;
    LiteralFrequencies literalFrequencies{};
    DistanceFrequencies distanceFrequencies{};
    int32_t blockStart = 0;
    HashChains chains;
    BitWriter writer;
};

// Appends the raw DEFLATE data of input to out.
void AppendDeflate(std::span<const uint8_t> input, std::vector<uint8_t>& out) {
    // Positions are int32 in the chains.
    if (input.size() > static_cast<size_t>(INT32_MAX)) throw std::length_error("deflate input");
    if (input.empty()) {
        BitWriter writer(out, 8);
        WriteStoredBlocks(writer, input, true);
        writer.Finish();
        return;
    }
    Compressor(input, out).Run();
}

}  // namespace

std::vector<uint8_t> DeflateRaw(std::span<const uint8_t> data) {
    std::vector<uint8_t> out;
    AppendDeflate(data, out);
    return out;
}

std::vector<uint8_t> ZlibCompress(std::span<const uint8_t> data) {
    // CMF 0x78: deflate with a 32 KiB window; FLG 0x01: no dictionary, level
    // field 0, and check bits that make 0x7801 a multiple of 31.
    std::vector<uint8_t> out = {0x78, 0x01};
    AppendDeflate(data, out);
    uint32_t adler = Adler32(data);
    out.push_back(static_cast<uint8_t>(adler >> 24));
    out.push_back(static_cast<uint8_t>(adler >> 16));
    out.push_back(static_cast<uint8_t>(adler >> 8));
    out.push_back(static_cast<uint8_t>(adler));
    return out;
}

}  // namespace ksv::agent
