#include "tiles/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/deflate_model.h"
#include "tests/support/screen_content.h"
#include "tiles/adler32.h"
#include "tiles/deflate_block.h"
#include "tiles/huffman_code.h"
#include "tiles/inflate.h"

namespace ksv::agent {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::MakeScreenBytes;
using testing::ScreenContent;

// The system zlib's reading of a zlib stream; false when it refuses it.
bool ZlibReferenceInflate(const Bytes& stream, size_t expectedSize, Bytes& out) {
    out.assign(expectedSize + 1, 0);
    uLongf size = out.size();
    int rc = uncompress(out.data(), &size, stream.data(), stream.size());
    out.resize(size);
    return rc == Z_OK;
}

// The system zlib's reading of raw DEFLATE data.
bool ZlibReferenceInflateRaw(const Bytes& raw, size_t expectedSize, Bytes& out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    out.assign(expectedSize + 1, 0);
    z.next_in = const_cast<uint8_t*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

// Checks everything a compressed stream must satisfy: the exact bytes of the
// plain transcription, and the system zlib and our reader giving the input back.
void ExpectSound(const Bytes& input, const std::string& what) {
    SCOPED_TRACE(what + ", " + std::to_string(input.size()) + " bytes");
    Bytes stream = ZlibCompress(input);
    Bytes model = model::DeflateRaw(input);
    ASSERT_EQ(stream.size(), model.size() + 6);
    ASSERT_TRUE(std::equal(model.begin(), model.end(), stream.begin() + 2)) << "differs from the transcription";

    Bytes viaZlib;
    ASSERT_TRUE(ZlibReferenceInflate(stream, input.size(), viaZlib));
    ASSERT_EQ(viaZlib, input);
    Bytes viaOwn;
    ASSERT_TRUE(ZlibDecompress(stream, viaOwn, input.size()));
    ASSERT_EQ(viaOwn, input);
}

Bytes Hex(std::initializer_list<int> bytes) {
    Bytes out;
    for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
    return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Up to 16384 bytes in which no pair of consecutive bytes repeats, so no
// 3-byte match exists and every byte becomes a literal, and every byte value
// is equally common, so the literals do not compress: row a of 256 bytes
// steps by the odd number 2a + 1, which gives every row its own step.
Bytes WithoutRepeats(size_t size) {
    Bytes out(size);
    for (size_t k = 0; k < size; ++k) out[k] = static_cast<uint8_t>((k % 256) * (2 * (k / 256) + 1));
    return out;
}

TEST(ZlibCompressTest, WorkedExamples) {
    EXPECT_EQ(DeflateRaw({}), Hex({0x01, 0x00, 0x00, 0xFF, 0xFF}));
    EXPECT_EQ(ZlibCompress({}), Hex({0x78, 0x01, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01}));
    EXPECT_EQ(ZlibCompress(Text("abc")),
              Hex({0x78, 0x01, 0x01, 0x03, 0x00, 0xFC, 0xFF, 0x61, 0x62, 0x63, 0x02, 0x4D, 0x01, 0x27}));

    // 300 zeros: literal, 258 at distance 1, 41 at distance 1, in one final
    // dynamic block.
    Bytes zeros(300, 0);
    Bytes stream = ZlibCompress(zeros);
    EXPECT_EQ(stream, Hex({0x78, 0x01, 0xED, 0xC0, 0x81, 0x00, 0x00, 0x00, 0x00, 0x80, 0xA0, 0xFD,
                           0xA9, 0x57, 0x18, 0xE0, 0x58, 0x26, 0x01, 0x2C, 0x00, 0x01}));
    EXPECT_EQ(stream[2] & 7, 5) << "BFINAL 1, BTYPE 2";
    ExpectSound(zeros, "zeros");
}

TEST(Adler32Test, KnownValues) {
    EXPECT_EQ(Adler32({}), 1u);
    EXPECT_EQ(Adler32(Text("Wikipedia")), 0x11E60398u);
    // Long runs of 0xFF stress the modular reduction.
    for (size_t size : {5551u, 5552u, 5553u, 100000u, 1u << 20}) {
        Bytes ones(size, 0xFF);
        EXPECT_EQ(Adler32(ones), adler32(1, ones.data(), static_cast<uInt>(size))) << size;
    }
    Bytes noise = MakeScreenBytes(ScreenContent::Noise, 77777, 3);
    EXPECT_EQ(Adler32(noise), adler32(1, noise.data(), static_cast<uInt>(noise.size())));
}

// Screen-like inputs of many sizes, including the sizes around the end of
// the compressor's unchecked region and around the 16384-token blocks.
TEST(ZlibCompressTest, ScreenContentMatchesTranscriptionAndRoundTrips) {
    const size_t sizes[] = {1, 2, 3, 4, 5, 7, 64, 255, 256, 257, 265, 266, 267, 300, 1000,
                            4096, 4097, 16383, 16384, 16385, 40000, 65535, 65536, 100000, 300000};
    for (ScreenContent content : testing::kAllScreenContents) {
        for (size_t size : sizes) {
            ExpectSound(MakeScreenBytes(content, size, static_cast<uint32_t>(size)),
                        testing::ScreenContentName(content));
        }
    }
}

// The record a palette tile compresses: the colour count (uint16
// little-endian), the colours in order of first appearance and one index
// byte per pixel. Empty when the pixels hold more than 256 colours.
Bytes PaletteRecord(const Bytes& pixels) {
    std::vector<uint32_t> colors;
    Bytes indices;
    for (size_t at = 0; at + 4 <= pixels.size(); at += 4) {
        uint32_t c = pixels[at] | pixels[at + 1] << 8 | pixels[at + 2] << 16 | static_cast<uint32_t>(pixels[at + 3]) << 24;
        auto found = std::find(colors.begin(), colors.end(), c);
        if (found == colors.end()) {
            if (colors.size() == 256) return {};
            found = colors.insert(colors.end(), c);
        }
        indices.push_back(static_cast<uint8_t>(found - colors.begin()));
    }
    Bytes record = {static_cast<uint8_t>(colors.size()), static_cast<uint8_t>(colors.size() >> 8)};
    for (uint32_t c : colors) {
        for (int shift = 0; shift < 32; shift += 8) record.push_back(static_cast<uint8_t>(c >> shift));
    }
    record.insert(record.end(), indices.begin(), indices.end());
    return record;
}

// Palette records are most of what the compressor sees on a desktop: index
// bytes of a small alphabet, rows that repeat the row above, long runs. Full
// tiles, the shorter tiles of a screen's last row and column, and all of them
// back to back (many 16384-token blocks, a full window).
TEST(ZlibCompressTest, PaletteRecordsMatchTranscriptionAndRoundTrip) {
    std::vector<std::pair<std::string, Bytes>> tiles;
    for (ScreenContent content : {ScreenContent::Text, ScreenContent::Chrome, ScreenContent::Flat}) {
        for (auto [width, height] : {std::pair{64, 64}, std::pair{64, 56}, std::pair{40, 64}, std::pair{64, 7}}) {
            for (uint32_t seed : {1u, 2u}) {
                tiles.emplace_back(testing::ScreenContentName(content),
                                   testing::MakeScreenPixels(content, width, height, seed));
            }
        }
    }
    // Blocks of a few colours, and a tile of 200 colours dotted over text.
    Bytes blocks, dotted = testing::MakeScreenPixels(ScreenContent::Text, 64, 64, 3);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            uint32_t c = testing::BlockPixel(x * 3, y * 5);
            for (int shift = 0; shift < 32; shift += 8) blocks.push_back(static_cast<uint8_t>(c >> shift));
            if ((x * 7 + y * 13) % 11 == 0) dotted[(y * 64 + x) * 4 + 1] = static_cast<uint8_t>((x + y * 64) % 199);
        }
    }
    tiles.emplace_back("blocks", blocks);
    tiles.emplace_back("dotted", dotted);

    Bytes all;
    for (const auto& [name, pixels] : tiles) {
        Bytes record = PaletteRecord(pixels);
        ASSERT_FALSE(record.empty()) << name;
        ExpectSound(record, "palette record of " + name);
        all.insert(all.end(), record.begin(), record.end());
    }
    Bytes many;
    while (many.size() < 300000) many.insert(many.end(), all.begin(), all.end());
    ExpectSound(many, "palette records back to back");
}

TEST(ZlibCompressTest, SmallAlphabetsAndLongRuns) {
    std::mt19937 rng(11);
    for (int alphabet : {2, 3, 5, 17}) {
        for (size_t size : {10u, 1000u, 70000u}) {
            Bytes data(size);
            for (uint8_t& b : data) b = static_cast<uint8_t>(rng() % alphabet);
            ExpectSound(data, "alphabet " + std::to_string(alphabet));
        }
    }
    // Runs far longer than a match, then a window-sized period.
    Bytes runs;
    for (int i = 0; i < 40; ++i) runs.insert(runs.end(), 1000 + i * 37, static_cast<uint8_t>(i));
    ExpectSound(runs, "runs");
    Bytes period = MakeScreenBytes(ScreenContent::Noise, 32768, 5);
    Bytes twice = period;
    twice.insert(twice.end(), period.begin(), period.end());
    twice.insert(twice.end(), period.begin(), period.end());
    ExpectSound(twice, "period 32768");
}

// The stored block header at offset (which must start one).
struct StoredHeader {
    bool final;
    int type;
    uint16_t length, complement;
};
StoredHeader StoredAt(const Bytes& raw, size_t offset) {
    return {static_cast<bool>(raw[offset] & 1), (raw[offset] >> 1) & 3,
            static_cast<uint16_t>(raw[offset + 1] | raw[offset + 2] << 8),
            static_cast<uint16_t>(raw[offset + 3] | raw[offset + 4] << 8)};
}

TEST(ZlibCompressTest, ExactlyOneBlockOfTokensEndsWithAnEmptyFinalBlock) {
    // 16384 literals fill one block exactly at the end of the input.
    Bytes data = WithoutRepeats(16384);
    ASSERT_EQ(data.size(), 16384u);
    Bytes raw = DeflateRaw(data);
    // Literals only: the block is stored, not final, in one chunk...
    StoredHeader first = StoredAt(raw, 0);
    EXPECT_FALSE(first.final);
    EXPECT_EQ(first.type, 0);
    EXPECT_EQ(first.length, 16384);
    EXPECT_EQ(first.complement, static_cast<uint16_t>(~16384));
    // ...and a final dynamic block with only the end-of-block code follows.
    ASSERT_GT(raw.size(), 5u + 16384u);
    EXPECT_EQ(raw[5 + 16384] & 7, 5);
    Bytes viaZlib;
    ASSERT_TRUE(ZlibReferenceInflateRaw(raw, data.size(), viaZlib));
    EXPECT_EQ(viaZlib, data);
    ExpectSound(data, "16384 literals");

    // One byte fewer: a single final block.
    Bytes shorter(data.begin(), data.end() - 1);
    StoredHeader only = StoredAt(DeflateRaw(shorter), 0);
    EXPECT_TRUE(only.final);
    EXPECT_EQ(only.length, 16383);
}

TEST(ZlibCompressTest, MatchesReachBackExactly32768Bytes) {
    // A 258-byte marker without inner repeats, zeros, and the marker again
    // starting 32768 (reachable) or 32769 (out of the window) bytes later.
    Bytes marker = WithoutRepeats(258 + 2);
    marker.erase(marker.begin(), marker.begin() + 2);  // no zero pairs at its start
    auto build = [&](size_t distance) {
        Bytes data = marker;
        data.resize(distance, 0);
        data.insert(data.end(), marker.begin(), marker.end());
        return data;
    };
    Bytes near = build(32768);
    Bytes far = build(32769);
    size_t nearSize = ZlibCompress(near).size();
    size_t farSize = ZlibCompress(far).size();
    // The reachable copy is one match token; the other is 258 literals.
    EXPECT_LT(nearSize + 150, farSize) << nearSize << " vs " << farSize;
    ExpectSound(near, "distance 32768");
    ExpectSound(far, "distance 32769");
}

TEST(WriteStoredBlocksTest, ChunksOfAtMost65535WithTheFinalBitOnTheLast) {
    for (size_t size : {0u, 1u, 65535u, 65536u, 131070u, 131071u, 200000u}) {
        SCOPED_TRACE(size);
        Bytes data = MakeScreenBytes(ScreenContent::Noise, size, 1);
        for (bool final : {false, true}) {
            Bytes raw;
            BitWriter writer(raw, 16);
            WriteStoredBlocks(writer, data, final);
            writer.Finish();
            size_t chunks = size == 0 ? 1 : (size + 65534) / 65535;
            ASSERT_EQ(raw.size(), size + 5 * chunks);
            size_t offset = 0;
            for (size_t c = 0; c < chunks; ++c) {
                StoredHeader h = StoredAt(raw, offset);
                size_t expected = std::min<size_t>(65535, size - c * 65535);
                EXPECT_EQ(h.length, expected);
                EXPECT_EQ(h.complement, static_cast<uint16_t>(~h.length));
                EXPECT_EQ(h.final, final && c + 1 == chunks);
                EXPECT_EQ(h.type, 0);
                offset += 5 + h.length;
            }
            if (final) {
                Bytes back;
                ASSERT_TRUE(ZlibReferenceInflateRaw(raw, size, back));
                EXPECT_EQ(back, data);
            }
        }
    }
}

TEST(ZlibCompressTest, IncompressibleInputIsStoredBlockByBlock) {
    // 100000 noise bytes: seven blocks of up to 16384 literals, each stored
    // in one chunk; only the last is final.
    Bytes data = MakeScreenBytes(ScreenContent::Noise, 100000, 9);
    Bytes raw = DeflateRaw(data);
    size_t offset = 0, covered = 0;
    int blocks = 0;
    for (;;) {
        StoredHeader h = StoredAt(raw, offset);
        ASSERT_EQ(h.type, 0);
        ++blocks;
        covered += h.length;
        offset += 5 + h.length;
        if (h.final) break;
    }
    EXPECT_EQ(covered, data.size());
    EXPECT_EQ(offset, raw.size());
    EXPECT_GE(blocks, 7);
}

std::vector<uint32_t> Fibonacci(int count) {
    std::vector<uint32_t> f(count);
    for (int i = 0; i < count; ++i) f[i] = i < 2 ? 1 : f[i - 1] + f[i - 2];
    return f;
}

// The Kraft sum of the code lengths, scaled by 2^15: 32768 for a complete code.
uint32_t KraftSum(const std::vector<uint8_t>& lengths) {
    uint32_t sum = 0;
    for (uint8_t l : lengths) {
        if (l > 0) sum += 1u << (15 - l);
    }
    return sum;
}

TEST(HuffmanCodeTest, LengthLimitFlattensTheFrequencies) {
    struct Case {
        int symbols, maxBits;
    };
    for (Case c : {Case{20, 15}, Case{30, 15}, Case{286, 15}, Case{19, 7}, Case{12, 7}}) {
        SCOPED_TRACE(std::to_string(c.symbols) + " symbols, " + std::to_string(c.maxBits) + " bits");
        std::vector<uint32_t> freq = Fibonacci(std::min(c.symbols, 40));
        freq.resize(c.symbols, 1);
        std::vector<uint8_t> lengths = BuildHuffmanLengths(freq, c.symbols, c.maxBits);
        EXPECT_LE(*std::max_element(lengths.begin(), lengths.end()), c.maxBits);
        EXPECT_EQ(KraftSum(lengths), 32768u) << "complete code";
        EXPECT_EQ(lengths, model::HuffmanLengths(freq, c.maxBits));
    }
    // Without the limit the Fibonacci weights give the deepest possible tree.
    std::vector<uint32_t> freq = Fibonacci(12);
    std::vector<uint8_t> unlimited = BuildHuffmanLengths(freq, 12, 15);
    EXPECT_EQ(unlimited[0], 11);
    EXPECT_EQ(unlimited[11], 1);
}

TEST(HuffmanCodeTest, DegenerateAndTiedFrequencies) {
    std::vector<uint32_t> none(30, 0);
    EXPECT_EQ(BuildHuffmanLengths(none, 30, 15), std::vector<uint8_t>(30, 0));
    std::vector<uint32_t> one(30, 0);
    one[7] = 99;
    std::vector<uint8_t> lengths = BuildHuffmanLengths(one, 30, 15);
    EXPECT_EQ(lengths[7], 1);
    EXPECT_EQ(KraftSum(lengths), 16384u);
    // Ties go to the leaf, then to the lower symbol.
    std::vector<uint32_t> tied = {5, 5, 5, 5, 5};
    EXPECT_EQ(BuildHuffmanLengths(tied, 5, 15), (std::vector<uint8_t>{3, 3, 2, 2, 2}));
    EXPECT_EQ(BuildHuffmanLengths(tied, 5, 15), model::HuffmanLengths(tied, 15));

    // Canonical codes, stored bit-reversed: lengths 2, 1, 3, 3 give the codes
    // 10, 0, 110, 111 (RFC 1951 section 3.2.2).
    std::vector<uint32_t> freq = {2, 4, 1, 1};
    HuffmanCode code = HuffmanCode::Build(freq, 4, 15);
    EXPECT_EQ(code.lengths, (std::vector<uint8_t>{2, 1, 3, 3}));
    EXPECT_EQ(code.codes, (std::vector<uint16_t>{0b01, 0b0, 0b011, 0b111}));
}

TEST(ZlibCompressTest, SkewedLiteralFrequenciesStayDecodable) {
    // Byte frequencies like the Fibonacci numbers in a shuffled order: the
    // literal code needs the length limit.
    std::vector<uint32_t> freq = Fibonacci(24);
    Bytes data;
    for (int s = 0; s < 24; ++s) data.insert(data.end(), freq[s], static_cast<uint8_t>(s * 10));
    std::mt19937 rng(5);
    std::shuffle(data.begin(), data.end(), rng);
    ExpectSound(data, "fibonacci literals");
}

}  // namespace
}  // namespace ksv::agent
