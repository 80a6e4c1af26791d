#include "tiles/deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <type_traits>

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
// Positions at least this far from the end compare whole 8-byte words; the
// last ones take the byte-by-byte path, which makes the same choices.
constexpr int kWordMargin = 8;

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

// Equal bytes at a and b, counting on from k (the first k bytes are known
// equal) up to limit (8..258), in whole words; reads nothing at or past
// limit, so the last word is the one that ends there.
int CountEqual(const uint8_t* a, const uint8_t* b, int k, int limit) {
    for (; k + 8 <= limit; k += 8) {
        uint64_t diff = Load64(a + k) ^ Load64(b + k);
        if (diff != 0) return k + (std::countr_zero(diff) >> 3);
    }
    if (k == limit) return limit;
    // The bytes before k of this word are equal, so its first difference is
    // at k or later.
    uint64_t diff = Load64(a + limit - 8) ^ Load64(b + limit - 8);
    return diff == 0 ? limit : limit - 8 + (std::countr_zero(diff) >> 3);
}

// Equal bytes at a and b, up to limit, one byte at a time.
int CountEqualAtEnd(const uint8_t* a, const uint8_t* b, int limit) {
    int k = 0;
    while (k < limit && a[k] == b[k]) ++k;
    return k;
}

// Inputs up to this size keep their head table uncleared (see HashChains):
// clearing 32768 entries, and the cache they take, would cost more than
// compressing them. The palette record of a full tile, the input that the
// encoder compresses most often, is up to 2 + 4 x 256 + 4096 bytes long.
constexpr size_t kSmallInput = 8192;
// Inputs up to this size store chain links in 16 bits, which halves the
// tables and keeps the head table below the allocator's mmap threshold.
constexpr size_t kShortLinkInput = 65535;

// The hash heads and chains of one call. Entries hold position + 1, so that
// 0 means "none" and a cleared table is all zeros; the search follows them
// in that form too (a "link"). With kTracked the head
// table is not cleared at all: a bitmap of the hashes seen so far marks its
// valid entries, which keeps the set-up of a small input proportional to
// the input instead of the table. The chains are the same either way.
template <typename LinkType, bool kTracked>
class HashChains {
public:
    // A chain link: the previous position with the same hash, + 1.
    using Link = LinkType;

    explicit HashChains(size_t inputSize)
        : head(new Link[kHashSize]), byLink(new Link[inputSize + 1]), prev(byLink.get() + 1) {
        if (!kTracked) std::memset(head.get(), 0, sizeof(Link) * kHashSize);
    }

    // Enters position p with hash h and returns the previous head of h: the
    // link to the first candidate of p's search.
    size_t Insert(int32_t p, uint32_t h) {
        Link previous;
        if constexpr (kTracked) {
            uint64_t& word = seen[h >> 6];
            uint64_t bit = uint64_t{1} << (h & 63);
            previous = (word & bit) ? head[h] : Link{0};
            word |= bit;
        } else {
            previous = head[h];
        }
        prev[p] = previous;
        head[h] = static_cast<Link>(p + 1);
        return previous;
    }

    // Enters the positions from .. to - 1 (each with 4 readable bytes), as
    // Insert one after another would. Inside a run of one byte value every
    // position has the hash of the one before; taking that head from a
    // register instead of the table keeps the loop from waiting on its own
    // last store.
    void InsertRange(const uint8_t* data, int32_t from, int32_t to) {
        uint32_t lastHash = kHashSize;  // no hash has this value
        for (int32_t q = from; q < to; ++q) {
            uint32_t h = HashAt(data + q);
            if (h == lastHash) {
                prev[q] = static_cast<Link>(q);  // the position before, + 1
                head[h] = static_cast<Link>(q + 1);
            } else {
                Insert(q, h);
                lastHash = h;
            }
        }
    }

    // Enters the positions p + 1 .. p + length - 1 of a match at distance D,
    // as Insert one after another would. Inside the match every position x
    // whose three bytes lie in it hashes like x - D. So once the first D
    // positions are entered the ordinary way, the chain links repeat with
    // period D: q - prev[q] equals (q - D) - prev[q - D]. The heads of these
    // positions' hashes end on the last D of them. The last two positions
    // read bytes past the match and take the ordinary way again. Needs
    // p + length + 3 <= the end of the input.
    void InsertMatch(const uint8_t* data, int32_t p, int32_t length, int32_t distance) {
        const int32_t first = p + 1;
        const int32_t end = p + length;
        const int32_t periodicEnd = end - 2;
        const int32_t firstEnd = std::min(first + distance, periodicEnd);
        if (firstEnd >= periodicEnd) {
            InsertRange(data, first, end);
            return;
        }
        InsertRange(data, first, firstEnd);
        // Links of the first D positions are real positions (each has the
        // hash of the position D before it), never "none". Mostly each of
        // them links exactly D back (a flat area: distinct hashes within one
        // period), and then so does every later one.
        bool allPeriodBack = true;
        for (int32_t q = first; q < firstEnd; ++q) allPeriodBack &= prev[q] == static_cast<Link>(q + 1 - distance);
        if (allPeriodBack) {
            Link link = static_cast<Link>(firstEnd + 1 - distance);
            for (int32_t q = firstEnd; q < periodicEnd; ++q) prev[q] = link++;
        } else {
            int32_t k = 0;
            for (int32_t q = firstEnd; q < periodicEnd; ++q) {
                prev[q] = static_cast<Link>(prev[first + k] + (q - first - k));
                if (++k == distance) k = 0;
            }
        }
        for (int32_t r = std::max(first, periodicEnd - distance); r < periodicEnd; ++r) {
            SetHead(HashAt(data + r), r);
        }
        InsertRange(data, periodicEnd, end);
    }

    // The links that follow each link in its chain: ByLink()[link] for any
    // link but 0. Indexed by the link itself, so that following a chain
    // costs one load per step.
    const Link* ByLink() const { return byLink.get(); }

private:
    void SetHead(uint32_t h, int32_t position) {
        if constexpr (kTracked) seen[h >> 6] |= uint64_t{1} << (h & 63);
        head[h] = static_cast<Link>(position + 1);
    }

    std::unique_ptr<Link[]> head;
    std::unique_ptr<Link[]> byLink;
    Link* prev;  // prev[q]: the link from position q, byLink[q + 1]
    struct Empty {};
    [[no_unique_address]] std::conditional_t<kTracked, std::array<uint64_t, kHashSize / 64>, Empty> seen{};
};

struct Match {
    int length = 0;
    int distance = 0;
};

uint16_t Load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Greedy search along p's chain from the link to its first candidate: the
// first of at most 16 candidates (not below lower) with the longest match,
// stopping once a match reaches maxLen (8..258, and p + maxLen <= the end).
// Matches shorter than 3 are never taken.
//
// Which candidate wins is hard to foresee, so the common case runs without
// a branch on it: one 8-byte comparison gives the count of nearly every
// candidate (most differ within their first 8 bytes), and the best is kept
// as one key, count above link, so that the larger key is the longer match
// or, of two as long, the nearer one (links fall along a chain): the one
// found first. The loop then waits only on the chain link of each
// candidate, kept as the tables hold it. A candidate equal in its first 8
// bytes takes the long way, and is passed over at once when its bytes L - 1
// and L differ from p's (it cannot then be longer than the best length L).
template <class Chains>
Match LongestMatch(const uint8_t* data, int32_t p, int maxLen, size_t link, size_t lower, const Chains& chains) {
    const typename Chains::Link* next = chains.ByLink();
    uint64_t best = 0;
    const uint8_t* here = data + p;
    const uint64_t head8 = Load64(here);
    // link > lower: the candidate link - 1 is not below lower.
    for (int examined = 0; examined < kMaxCandidates && link > lower; ++examined) {
        const uint8_t* there = data + (link - 1);
        const uint64_t diff = Load64(there) ^ head8;
        uint64_t length;
        if (diff != 0) [[likely]] {
            length = static_cast<uint64_t>(std::countr_zero(diff) >> 3);
        } else {
            const int bestLength = static_cast<int>(best >> 32);
            if (bestLength >= 8 && Load16(there + bestLength - 1) != Load16(here + bestLength - 1)) {
                length = 0;
            } else {
                length = static_cast<uint64_t>(CountEqual(there, here, 8, maxLen));
                // No later candidate can be longer.
                if (length == static_cast<uint64_t>(maxLen)) return {maxLen, static_cast<int>(p + 1 - link)};
            }
        }
        best = std::max(best, length << 32 | link);
        link = next[link];
    }
    const int bestLength = static_cast<int>(best >> 32);
    if (bestLength < kMinMatch) return {};
    return {bestLength, static_cast<int>(static_cast<size_t>(p) + 1 - static_cast<uint32_t>(best))};
}

// The same search at the last few positions, where fewer than 8 bytes are
// left (maxLen 3..7). A candidate can only beat the best length L when its
// bytes 0 to L all match, so bytes L and 0 are checked before counting.
template <class Chains>
Match LongestMatchAtEnd(const uint8_t* data, int32_t p, int maxLen, size_t link, size_t lower, const Chains& chains) {
    const typename Chains::Link* next = chains.ByLink();
    int bestLength = kMinMatch - 1;
    int bestDistance = 0;
    const uint8_t* here = data + p;
    for (int examined = 0; examined < kMaxCandidates && link > lower; ++examined) {
        const uint8_t* there = data + (link - 1);
        if (there[bestLength] == here[bestLength] && there[0] == here[0]) {
            int length = CountEqualAtEnd(there, here, maxLen);
            if (length > bestLength) {
                bestLength = length;
                bestDistance = static_cast<int>(static_cast<size_t>(p) + 1 - link);
                if (length >= maxLen) break;
            }
        }
        link = next[link];
    }
    if (bestLength < kMinMatch) return {};
    return {bestLength, bestDistance};
}

template <class Chains>
class Compressor {
public:
    Compressor(std::span<const uint8_t> input, std::vector<uint8_t>& out)
        : data(input.data()),
          n(static_cast<int32_t>(input.size())),
          // Tokens never outnumber the input bytes.
          tokens(new DeflateToken[std::min<size_t>(kBlockTokens, input.size())]),
          chains(input.size()),
          // Room for half the input to start with; the writer grows when a
          // stream compresses worse than that.
          writer(out, input.size() / 2 + 64) {}

    void Run() {
        int32_t p = 0;
        const int32_t wordEnd = n - kWordMargin;
        while (p < wordEnd) {
            const size_t candidate = chains.Insert(p, HashAt(data + p));
            const Match m = LongestMatch(data, p, std::min(kMaxMatch, n - p), candidate, Lower(p), chains);
            if (m.length < kMinMatch) {
                EmitLiteral(data[p]);
                ++p;
            } else {
                EmitMatch(m);
                if (p + m.length + 3 <= n) {
                    chains.InsertMatch(data, p, m.length, m.distance);
                } else {
                    InsertToEnd(p + 1, p + m.length);
                }
                p += m.length;
            }
            EndToken(p);
        }
        while (p < n) {
            if (p + kMinMatch > n) {
                EmitLiteral(data[p]);
                ++p;
            } else {
                const size_t candidate = chains.Insert(p, HashAtEnd(data + p));
                const Match m = LongestMatchAtEnd(data, p, n - p, candidate, Lower(p), chains);
                if (m.length < kMinMatch) {
                    EmitLiteral(data[p]);
                    ++p;
                } else {
                    EmitMatch(m);
                    InsertToEnd(p + 1, p + m.length);
                    p += m.length;
                }
            }
            EndToken(p);
        }
        FlushDeflateBlock(n, true);
        writer.AlignToByte();
        writer.Finish();
    }

private:
    // The lowest candidate of position p's search, as a link bound: the
    // window reaches 32768 bytes back.
    static size_t Lower(int32_t p) { return p > kWindowSize ? static_cast<size_t>(p - kWindowSize) : 0; }

    // Enters the positions from .. to - 1 of a match that ends near the end
    // of the input, up to the last one with 3 bytes left.
    void InsertToEnd(int32_t from, int32_t to) {
        for (int32_t q = from; q < to && q + kMinMatch <= n; ++q) chains.Insert(q, HashAtEnd(data + q));
    }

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
        if (tokenCount == kBlockTokens) FlushDeflateBlock(p, false);
    }

    // Writes the tokens of the input from blockStart up to end as one block.
    void FlushDeflateBlock(int32_t end, bool final) {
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
    Chains chains;
    BitWriter writer;
};

// Appends the raw DEFLATE data of input to out.
void AppendDeflate(std::span<const uint8_t> input, std::vector<uint8_t>& out) {
    // Positions, and a match's end with the bytes just past it, are int32.
    if (input.size() >= static_cast<size_t>(INT32_MAX) - 2 * kMaxMatch) throw std::length_error("deflate input");
    if (input.empty()) {
        BitWriter writer(out, 8);
        WriteStoredBlocks(writer, input, true);
        writer.Finish();
        return;
    }
    if (input.size() <= kSmallInput) {
        Compressor<HashChains<uint16_t, true>>(input, out).Run();
    } else if (input.size() <= kShortLinkInput) {
        Compressor<HashChains<uint16_t, false>>(input, out).Run();
    } else {
        Compressor<HashChains<int32_t, false>>(input, out).Run();
    }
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
