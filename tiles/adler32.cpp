#include "tiles/adler32.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ksv::agent {

namespace {

constexpr uint32_t kModulus = 65521;
// The longest run after which b still fits in 32 bits before reduction.
constexpr size_t kMaxRun = 5552;

// One run of at most kMaxRun bytes, one byte at a time.
void AddBytes(const uint8_t* p, size_t size, uint32_t& a, uint32_t& b) {
    for (size_t i = 0; i < size; ++i) {
        a += p[i];
        b += a;
    }
}

#if defined(__SSE2__)
// Whole 16-byte blocks of one run. Over k blocks starting from a0:
//   a = a0 + sum of all bytes
//   b = b0 + 16 * (k * a0 + sum over blocks of the bytes before it)
//         + sum over blocks of the bytes weighted 16, 15, .., 1
// The vector sums stay below 2^32 within one run.
void AddBlocks(const uint8_t* p, size_t blocks, uint32_t& a, uint32_t& b) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i weightsLow = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i weightsHigh = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    __m128i sum = zero;          // bytes so far, in two 64-bit lanes
    __m128i sumBefore = zero;    // running total of sum at each block start
    __m128i weighted = zero;     // weighted bytes, in four 32-bit lanes
    for (size_t i = 0; i < blocks; ++i) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        sumBefore = _mm_add_epi32(sumBefore, sum);
        sum = _mm_add_epi32(sum, _mm_sad_epu8(v, zero));
        __m128i low = _mm_unpacklo_epi8(v, zero);
        __m128i high = _mm_unpackhi_epi8(v, zero);
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(low, weightsLow));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(high, weightsHigh));
    }
    auto lanes32 = [](__m128i x) {
        alignas(16) uint32_t lane[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lane), x);
        return static_cast<uint64_t>(lane[0]) + lane[1] + lane[2] + lane[3];
    };
    uint64_t bytes = lanes32(sum);
    uint64_t before = lanes32(sumBefore);
    uint64_t bNew = b + 16 * (static_cast<uint64_t>(blocks) * a + before) + lanes32(weighted);
    a = static_cast<uint32_t>((a + bytes) % kModulus);
    b = static_cast<uint32_t>(bNew % kModulus);
}
#endif

}  // namespace

uint32_t Adler32(std::span<const uint8_t> data) {
    uint32_t a = 1;
    uint32_t b = 0;
    const uint8_t* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        size_t run = left < kMaxRun ? left : kMaxRun;
#if defined(__SSE2__)
        size_t blocks = run / 16;
        AddBlocks(p, blocks, a, b);
        AddBytes(p + 16 * blocks, run - 16 * blocks, a, b);
#else
        AddBytes(p, run, a, b);
#endif
        a %= kModulus;
        b %= kModulus;
        p += run;
        left -= run;
    }
    return (b << 16) | a;
}

}  // namespace ksv::agent
