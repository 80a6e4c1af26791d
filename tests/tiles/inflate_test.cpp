#include "tiles/inflate.h"

#include <zlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/screen_content.h"
#include "tiles/adler32.h"
#include "tiles/bit_writer.h"
#include "tiles/deflate.h"

namespace ksv::agent {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Hex(std::initializer_list<int> bytes) {
    Bytes out;
    for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
    return out;
}

// Canonical codes for code lengths, bit-reversed for writing.
std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths) {
    int count[16] = {};
    for (uint8_t l : lengths) if (l) ++count[l];
    uint32_t next[16] = {};
    uint32_t code = 0;
    for (int bits = 1; bits < 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size(), 0);
    for (size_t s = 0; s < lengths.size(); ++s) {
        int l = lengths[s];
        if (!l) continue;
        uint32_t c = next[l]++, r = 0;
        for (int i = 0; i < l; ++i) r |= ((c >> (l - 1 - i)) & 1u) << i;
        codes[s] = r;
    }
    return codes;
}

// Writes hand-made DEFLATE data, for streams no compressor would write.
class StreamBuilder {
public:
    StreamBuilder() : writer(bytes, 64) {}

    void Bits(uint32_t value, int count) { writer.PutBits(value, count); }

    // A fixed-Huffman block header; the fixed codes are then in force.
    void FixedBlock(bool final) {
        Bits(final ? 1 : 0, 1);
        Bits(1, 2);
        std::vector<uint8_t> lit(288), dist(30, 5);
        for (int s = 0; s < 288; ++s) lit[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        Use(lit, dist);
    }

    // A dynamic block header sending these lengths without repeat codes,
    // with every code-length symbol coded in 5 bits.
    void DynamicBlock(bool final, const std::vector<uint8_t>& lit, const std::vector<uint8_t>& dist) {
        DynamicHeader(final, static_cast<int>(lit.size()), static_cast<int>(dist.size()));
        for (uint8_t l : lit) LengthSymbol(l);
        for (uint8_t l : dist) LengthSymbol(l);
        Use(lit, dist);
    }
    void DynamicHeader(bool final, int literalCount, int distanceCount) {
        Bits(final ? 1 : 0, 1);
        Bits(2, 2);
        Bits(literalCount - 257, 5);
        Bits(distanceCount - 1, 5);
        Bits(19 - 4, 4);
        for (int i = 0; i < 19; ++i) Bits(5, 3);
        lengthCodes = CanonicalCodes(std::vector<uint8_t>(19, 5));
    }
    void LengthSymbol(int symbol) { Bits(lengthCodes[symbol], 5); }
    void Use(const std::vector<uint8_t>& lit, const std::vector<uint8_t>& dist) {
        litLengths = lit;
        distLengths = dist;
        litCodes = CanonicalCodes(lit);
        distCodes = CanonicalCodes(dist);
    }

    void Literal(int symbol) { Bits(litCodes[symbol], litLengths[symbol]); }
    // Length symbol and distance symbol with their extra bits.
    void Match(int lengthSymbol, uint32_t lengthExtra, int lengthBits, int distanceSymbol, uint32_t distanceExtra,
               int distanceBits) {
        Literal(lengthSymbol);
        if (lengthBits) Bits(lengthExtra, lengthBits);
        Bits(distCodes[distanceSymbol], distLengths[distanceSymbol]);
        if (distanceBits) Bits(distanceExtra, distanceBits);
    }
    void EndOfBlock() { Literal(256); }

    Bytes Finish() {
        writer.AlignToByte();
        writer.Finish();
        return bytes;
    }

private:
    Bytes bytes;
    BitWriter writer;
    std::vector<uint8_t> litLengths, distLengths;
    std::vector<uint32_t> litCodes, distCodes, lengthCodes;
};

bool Inflate(const Bytes& raw, Bytes& out, size_t cap = kInflateOutputCap) { return InflateRaw(raw, out, 0, cap); }

TEST(ZlibDecompressTest, WorkedExamples) {
    Bytes out = {1, 2, 3};
    EXPECT_TRUE(ZlibDecompress(Hex({0x78, 0x01, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01}), out, 0));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(ZlibDecompress(Hex({0x78, 0x01, 0x01, 0x03, 0x00, 0xFC, 0xFF, 0x61, 0x62, 0x63, 0x02, 0x4D, 0x01,
                                    0x27}),
                               out, 3));
    EXPECT_EQ(std::string(out.begin(), out.end()), "abc");
}

TEST(ZlibDecompressTest, RejectsBadHeadersAndTrailers) {
    const Bytes abc = Hex({0x78, 0x01, 0x01, 0x03, 0x00, 0xFC, 0xFF, 0x61, 0x62, 0x63, 0x02, 0x4D, 0x01, 0x27});
    struct Case {
        const char* name;
        Bytes stream;
    };
    std::vector<Case> cases = {
        {"five bytes", Hex({0x78, 0x01, 0x03, 0x00, 0x00})},
        {"preset dictionary", Hex({0x78, 0x3F, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01})},
        {"method 7", Hex({0x77, 0x01, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01})},
        {"check bits", Hex({0x78, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01})},
    };
    for (size_t i = abc.size() - 4; i < abc.size(); ++i) {
        Case c{"trailer byte", abc};
        c.stream[i] ^= 0x40;
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        Bytes out;
        EXPECT_FALSE(ZlibDecompress(c.stream, out, 0)) << c.name;
    }
}

TEST(ZlibDecompressTest, IgnoresBytesBetweenTheFinalBlockAndTheTrailer) {
    Bytes content(500, 'x');
    Bytes stream = ZlibCompress(content);
    stream.insert(stream.end() - 4, {0xDE, 0xAD, 0xBE, 0xEF, 0x00});
    Bytes out;
    EXPECT_TRUE(ZlibDecompress(stream, out, 0));
    EXPECT_EQ(out, content);
}

TEST(ZlibDecompressTest, EveryTruncationFailsCleanly) {
    Bytes content = testing::MakeScreenBytes(testing::ScreenContent::Text, 3000, 1);
    Bytes stream = ZlibCompress(content);
    for (size_t size = 0; size < stream.size(); ++size) {
        Bytes out;
        EXPECT_FALSE(ZlibDecompress(std::span(stream.data(), size), out, 0)) << size;
        EXPECT_FALSE(InflateRaw(std::span(stream.data() + 2, size > 6 ? size - 6 : 0), out, 0, kInflateOutputCap))
            << size;
    }
}

TEST(ZlibDecompressTest, ReadsWhatTheSystemZlibWrites) {
    Bytes content = testing::MakeScreenBytes(testing::ScreenContent::Chrome, 70000, 2);
    Bytes text = testing::MakeScreenBytes(testing::ScreenContent::Text, 30000, 3);
    content.insert(content.end(), text.begin(), text.end());
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE}) {
        for (int level : {0, 1, 6, 9}) {
            z_stream z{};
            ASSERT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
            Bytes stream(deflateBound(&z, content.size()));
            z.next_in = content.data();
            z.avail_in = static_cast<uInt>(content.size());
            z.next_out = stream.data();
            z.avail_out = static_cast<uInt>(stream.size());
            ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
            stream.resize(z.total_out);
            deflateEnd(&z);
            Bytes out;
            EXPECT_TRUE(ZlibDecompress(stream, out, 0)) << "strategy " << strategy << " level " << level;
            EXPECT_EQ(out, content);
        }
    }
}

TEST(InflateRawTest, RejectsMalformedBlocks) {
    std::vector<uint8_t> lit288(288, 8), dist32(32, 5);
    struct Case {
        const char* name;
        Bytes raw;
    };
    std::vector<Case> cases;
    cases.push_back({"stored NLEN not the complement", Hex({0x01, 0x03, 0x00, 0xFC, 0xFE, 'a', 'b', 'c'})});
    cases.push_back({"stored block longer than the input", Hex({0x01, 0x04, 0x00, 0xFB, 0xFF, 'a', 'b', 'c'})});
    cases.push_back({"block type 3", Hex({0x07, 0x00})});
    cases.push_back({"empty input", Bytes{}});
    {
        StreamBuilder b;  // match before any output
        b.FixedBlock(true);
        b.Match(257, 0, 0, 0, 0, 0);
        b.EndOfBlock();
        cases.push_back({"distance before the output", b.Finish()});
    }
    {
        StreamBuilder b;  // distance 2 with one byte written
        b.FixedBlock(true);
        b.Literal('a');
        b.Match(257, 0, 0, 1, 0, 0);
        b.EndOfBlock();
        cases.push_back({"distance one past the output", b.Finish()});
    }
    for (int symbol : {286, 287}) {
        StreamBuilder b;
        b.FixedBlock(true);
        b.Literal('a');
        b.Literal(symbol);
        cases.push_back({"length symbol 286/287", b.Finish()});
    }
    for (int symbol : {30, 31}) {
        StreamBuilder b;
        b.DynamicBlock(true, lit288, dist32);
        b.Literal('a');
        b.Match(257, 0, 0, symbol, 0, 0);
        b.EndOfBlock();
        cases.push_back({"distance symbol 30/31", b.Finish()});
    }
    {
        StreamBuilder b;  // the code-length sequence starts with a repeat
        b.DynamicHeader(true, 257, 1);
        b.LengthSymbol(16);
        b.Bits(0, 2);
        cases.push_back({"first code length is a repeat", b.Finish()});
    }
    {
        StreamBuilder b;  // three codes of length 1
        b.DynamicHeader(true, 257, 1);
        for (int i = 0; i < 3; ++i) b.LengthSymbol(1);
        b.LengthSymbol(18);
        b.Bits(127, 7);
        b.LengthSymbol(18);
        b.Bits(127, 7);
        cases.push_back({"over-subscribed literal code", b.Finish()});
    }
    {
        // 'A' = 0 and end of block = 10 leave 11... without a symbol.
        std::vector<uint8_t> lit(257, 0), dist(1, 0);
        lit['A'] = 1;
        lit[256] = 2;
        StreamBuilder b;
        b.DynamicBlock(true, lit, dist);
        b.Literal('A');
        b.Bits(0xFFFF, 16);
        b.Bits(0xFFFF, 16);
        cases.push_back({"code that reaches no symbol", b.Finish()});
    }
    {
        StreamBuilder b;  // a non-final block and nothing after it
        b.FixedBlock(false);
        b.Literal('a');
        b.EndOfBlock();
        cases.push_back({"no final block", b.Finish()});
    }
    for (const Case& c : cases) {
        Bytes out;
        EXPECT_FALSE(Inflate(c.raw, out)) << c.name;
    }
}

TEST(InflateRawTest, AcceptsUnusualButValidCodes) {
    {
        // An incomplete code: 'A' = 0, end of block = 10.
        std::vector<uint8_t> lit(257, 0), dist(1, 0);
        lit['A'] = 1;
        lit[256] = 2;
        StreamBuilder b;
        b.DynamicBlock(true, lit, dist);
        for (int i = 0; i < 3; ++i) b.Literal('A');
        b.EndOfBlock();
        Bytes out;
        EXPECT_TRUE(Inflate(b.Finish(), out));
        EXPECT_EQ(std::string(out.begin(), out.end()), "AAA");
    }
    {
        // The closing 18 asks for 138 zeros where only the distance length
        // is left: cut at the end of the sequence.
        std::vector<uint8_t> lit(257, 9);
        StreamBuilder b;
        b.DynamicHeader(true, 257, 1);
        for (int i = 0; i < 257; ++i) b.LengthSymbol(9);
        b.LengthSymbol(18);
        b.Bits(127, 7);
        b.Use(lit, std::vector<uint8_t>(1, 0));
        b.Literal('x');
        b.EndOfBlock();
        Bytes out;
        EXPECT_TRUE(Inflate(b.Finish(), out));
        EXPECT_EQ(std::string(out.begin(), out.end()), "x");
    }
    {
        // Overlapping copy, a repeat (16) across the literal/distance
        // boundary, and input left after the final block.
        std::vector<uint8_t> lit(258, 9);
        StreamBuilder b;
        b.DynamicHeader(true, 258, 4);
        for (int i = 0; i < 258; ++i) b.LengthSymbol(9);
        b.LengthSymbol(16);  // the distance lengths repeat the 9s... 
        b.Bits(0, 2);        // ...3 times,
        b.LengthSymbol(9);   // and one more.
        b.Use(lit, std::vector<uint8_t>(4, 9));
        b.Literal('a');
        b.Literal('b');
        b.Match(257, 0, 0, 1, 0, 0);  // length 3, distance 2
        b.EndOfBlock();
        Bytes raw = b.Finish();
        raw.push_back(0xAB);
        Bytes out;
        EXPECT_TRUE(Inflate(raw, out));
        EXPECT_EQ(std::string(out.begin(), out.end()), "ababa");
    }
}

TEST(BuildHuffmanDecodeTableTest, AcceptsCompleteAndIncompleteCodesOnly) {
    struct Case {
        std::vector<uint8_t> lengths;
        bool ok;
    };
    const Case cases[] = {
        {{1, 1}, true},        {{1, 1, 1}, false},   {{0, 0, 0}, true},  {{2, 2, 2}, true},
        {{2, 2, 2, 2, 2}, false}, {{16}, false},     {{15, 15}, true},   {{1, 2, 3, 3}, true},
    };
    for (const Case& c : cases) {
        HuffmanDecodeTable table;
        EXPECT_EQ(BuildHuffmanDecodeTable(table, c.lengths.data(), static_cast<int>(c.lengths.size())), c.ok);
    }
    HuffmanDecodeTable table;
    const uint8_t lengths[] = {3, 0, 2, 3, 2};
    ASSERT_TRUE(BuildHuffmanDecodeTable(table, lengths, 5));
    EXPECT_EQ(table.counts[2], 2);
    EXPECT_EQ(table.counts[3], 2);
    // By length, then by symbol; the vector has one slot per length given.
    EXPECT_EQ(std::vector<uint16_t>(table.symbols.begin(), table.symbols.begin() + 4),
              (std::vector<uint16_t>{2, 4, 0, 3}));
}

// One literal, then matches of 258 and a last one, all zeros: size bytes
// from a few bytes of input.
Bytes ZerosStream(size_t size) {
    StreamBuilder b;
    b.FixedBlock(true);
    b.Literal(0);
    size_t left = size - 1;
    while (left >= 258 + 3 || left == 258) {
        b.Match(285, 0, 0, 0, 0, 0);
        left -= 258;
    }
    if (left >= 3) {
        // length 3..257 as symbol 257 + code, with its extra bits
        static const int kBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const int kBits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        int code = 27;
        while (kBase[code] > static_cast<int>(left)) --code;
        b.Match(257 + code, static_cast<uint32_t>(left - kBase[code]), kBits[code], 0, 0, 0);
        left = 0;
    }
    for (; left > 0; --left) b.Literal(0);
    b.EndOfBlock();
    return b.Finish();
}

TEST(InflateRawTest, OutputCapCountsStoredLiteralAndCopiedBytes) {
    Bytes stored = Hex({0x01, 0x64, 0x00, 0x9B, 0xFF});
    stored.resize(5 + 100, 'z');
    StreamBuilder literals;
    literals.FixedBlock(true);
    for (int i = 0; i < 100; ++i) literals.Literal('q');
    literals.EndOfBlock();
    const Bytes streams[] = {stored, literals.Finish(), ZerosStream(100)};
    for (const Bytes& raw : streams) {
        Bytes out;
        EXPECT_TRUE(Inflate(raw, out, 100));
        EXPECT_EQ(out.size(), 100u);
        EXPECT_FALSE(Inflate(raw, out, 99));
        EXPECT_LE(out.size(), 99u);
    }
}

TEST(ZlibDecompressTest, OutputCapIs256MiB) {
    // Zeros give a = 1 and b = size mod 65521.
    auto zlibOfZeros = [](size_t size) {
        Bytes stream = {0x78, 0x01};
        Bytes raw = ZerosStream(size);
        stream.insert(stream.end(), raw.begin(), raw.end());
        uint32_t adler = static_cast<uint32_t>((size % 65521) << 16 | 1);
        for (int shift : {24, 16, 8, 0}) stream.push_back(static_cast<uint8_t>(adler >> shift));
        return stream;
    };
    Bytes out;
    EXPECT_TRUE(ZlibDecompress(zlibOfZeros(kInflateOutputCap), out, 0));
    EXPECT_EQ(out.size(), kInflateOutputCap);
    EXPECT_FALSE(ZlibDecompress(zlibOfZeros(kInflateOutputCap + 1), out, 0));
    EXPECT_LE(out.capacity(), kInflateOutputCap) << "never reserves past the cap";
}

}  // namespace
}  // namespace ksv::agent
