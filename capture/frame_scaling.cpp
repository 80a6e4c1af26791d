#include "capture/frame_scaling.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ksv::agent {
namespace {

static_assert(std::endian::native == std::endian::little,
              "pixels are read as little-endian 0xAARRGGBB words");

constexpr uint32_t kOpaque = 0xFF000000u;

// Integer BT.601 luma; the weights add up to 256, so Y stays within 0..255.
constexpr uint32_t kLumaR = 77;
constexpr uint32_t kLumaG = 150;
constexpr uint32_t kLumaB = 29;

uint32_t LoadPixel(const uint8_t* p) {
    uint32_t word;
    std::memcpy(&word, p, 4);
    return word;
}

void StorePixel(uint8_t* p, uint32_t word) { std::memcpy(p, &word, 4); }

uint32_t Luma(uint32_t b, uint32_t g, uint32_t r) {
    return (kLumaR * r + kLumaG * g + kLumaB * b) >> 8;
}

uint32_t GrayPixel(uint32_t y) { return kOpaque | (y * 0x010101u); }

uint32_t OpaquePixel(uint32_t b, uint32_t g, uint32_t r, bool grayscale) {
    return grayscale ? GrayPixel(Luma(b, g, r)) : (kOpaque | (r << 16) | (g << 8) | b);
}

// The exact 2:1 case, output columns xBegin .. xEnd - 1 of one row. Red and
// green are averaged inside one 32-bit word: after a shift by 2 each sits in
// its own 10-bit field, four of them add up without touching the other, and
// the two bits below each field are the dropped remainder. Blue is summed on
// its own.
void Downscale2xColumns(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int xBegin, int xEnd,
                        bool grayscale) {
    for (int x = xBegin; x < xEnd; ++x) {
        const size_t offset = static_cast<size_t>(x) * 8;
        const uint32_t a = LoadPixel(top + offset);
        const uint32_t b = LoadPixel(top + offset + 4);
        const uint32_t c = LoadPixel(bottom + offset);
        const uint32_t d = LoadPixel(bottom + offset + 4);
        const uint32_t blue = (a & 0xFF) + (b & 0xFF) + (c & 0xFF) + (d & 0xFF);
        uint32_t word;
        if (grayscale) {
            const uint32_t green = ((a >> 8) & 0xFF) + ((b >> 8) & 0xFF) + ((c >> 8) & 0xFF) +
                                   ((d >> 8) & 0xFF);
            const uint32_t red = ((a >> 16) & 0xFF) + ((b >> 16) & 0xFF) +
                                 ((c >> 16) & 0xFF) + ((d >> 16) & 0xFF);
            word = GrayPixel(Luma(blue >> 2, green >> 2, red >> 2));
        } else {
            uint32_t red = ((a >> 2) & 0x3FC000u) + ((b >> 2) & 0x3FC000u) +
                           ((c >> 2) & 0x3FC000u) + ((d >> 2) & 0x3FC000u);
            red &= ~0xFF00u;
            const uint32_t green = ((a >> 2) & 0x3FC0u) + ((b >> 2) & 0x3FC0u) +
                                   ((c >> 2) & 0x3FC0u) + ((d >> 2) & 0x3FC0u);
            word = ((red | green) & ~0xFFu) | (blue >> 2) | kOpaque;
        }
        StorePixel(out + static_cast<size_t>(x) * 4, word);
    }
}

// Most stream widths are the captured width times k/16; when that width is a
// multiple of 16 the columns repeat every 16 source pixels: output pixel j
// of each group of k covers source columns j*16/k .. (j+1)*16/k - 1. With the
// group's offsets known at compile time the loop needs no table reads and
// the compiler can keep the group in registers.
constexpr int kGroupSourceColumns = 16;

// The SSE2 rows work in chunks of this many output columns, which read fewer
// than twice as many source columns.
constexpr int kChunkColumns = 512;

template <int K>
struct GroupColumns {
    std::array<int, K> first{};
    std::array<int, K> last{};
    constexpr GroupColumns() {
        for (int j = 0; j < K; ++j) {
            first[j] = j * kGroupSourceColumns / K;
            last[j] = (j + 1) * kGroupSourceColumns / K - 1;
        }
    }
};

// Portable kernels for targets without SSE2.
#if !defined(__SSE2__)
// Four 16-bit lanes B, G, R, A of one pixel or of a sum of a few pixels.
uint64_t LoadLanes(const uint16_t* lanes) {
    uint64_t word;
    std::memcpy(&word, lanes, 8);
    return word;
}

constexpr uint64_t kLaneLowBytes = 0x00FF00FF00FF00FFull;
// Multiplying lanes B, G, R by this puts 29 B + 150 G + 77 R into lane 2;
// no lower lane reaches 65536, so nothing carries into it, and the sum stays
// below 65536 itself.
constexpr uint64_t kLumaLanes = kLumaR | (uint64_t{kLumaG} << 16) | (uint64_t{kLumaB} << 32);

uint32_t PackLanes(uint64_t lanes, bool grayscale) {
    if (grayscale) return GrayPixel(static_cast<uint32_t>((lanes * kLumaLanes) >> 40) & 0xFF);
    const uint64_t merged = lanes | (lanes >> 8);
    return static_cast<uint32_t>((merged & 0xFFFF) | ((merged >> 16) & 0xFF0000)) | kOpaque;
}

// Truncated mean of each byte of two pixels, without widening: the shared
// bits plus half of the differing ones.
uint32_t AverageBytes(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) & 0xFEFEFEFEu) >> 1); }

// Luma of a pixel word. Blue and red sit 16 bits apart, so one product with
// 77 + (29 << 16) leaves 29 B + 77 R alone in the upper half of 32 bits
// (77 B stays below 65536 and carries nothing into it).
uint32_t GrayOfWord(uint32_t word) {
    constexpr uint32_t kBlueRed = kLumaR | (kLumaB << 16);
    const uint32_t blueRed = ((word & 0x00FF00FFu) * kBlueRed) >> 16;
    const uint32_t green = ((word >> 8) & 0xFF) * kLumaG;
    return GrayPixel((blueRed + green) >> 8);
}

template <bool Gray>
uint32_t FinishWord(uint32_t mean) {
    if constexpr (Gray) {
        return GrayOfWord(mean);
    } else {
        return mean | kOpaque;
    }
}

// Ratios below 2 in both axes: every block is 1 or 2 pixels wide and 1 or 2
// rows high, and its last column is the next block's first column minus one.
// Reading the first and the last column (the same one for a 1-wide block) and
// halving the sum gives the block mean without a branch per pixel; blocks of
// one row do that on whole pixel words. Blocks of two rows first add the rows
// into 16-bit lanes (a loop the compiler vectorises) and then shift the sum of
// two lane groups by 2.

// One output row from the column table.
template <bool Gray>
void TwoTapRowFromTable(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int dstWidth,
                        const uint32_t* columns) {
    if (top == bottom) {
        for (int x = 0; x < dstWidth; ++x) {
            const uint32_t mean = AverageBytes(LoadPixel(top + static_cast<size_t>(columns[x]) * 4),
                                               LoadPixel(top + static_cast<size_t>(columns[x + 1]) * 4 - 4));
            StorePixel(out + static_cast<size_t>(x) * 4, FinishWord<Gray>(mean));
        }
        return;
    }
    alignas(16) uint16_t rowSums[kChunkColumns * 2 * 4];
    for (int xa = 0; xa < dstWidth; xa += kChunkColumns) {
        const int xb = std::min(dstWidth, xa + kChunkColumns);
        const uint32_t first = columns[xa];
        const size_t spanBytes = static_cast<size_t>(columns[xb] - first) * 4;
        const uint8_t* a = top + static_cast<size_t>(first) * 4;
        const uint8_t* b = bottom + static_cast<size_t>(first) * 4;
        for (size_t i = 0; i < spanBytes; ++i) rowSums[i] = static_cast<uint16_t>(a[i] + b[i]);
        for (int x = xa; x < xb; ++x) {
            const uint32_t left = columns[x] - first;
            const uint32_t right = columns[x + 1] - first - 1;
            const uint64_t sum = LoadLanes(rowSums + left * 4) + LoadLanes(rowSums + right * 4);
            StorePixel(out + static_cast<size_t>(x) * 4, PackLanes((sum >> 2) & kLaneLowBytes, Gray));
        }
    }
}

// One group of K output pixels, unrolled so that every offset is a constant.
template <int K, bool Gray, size_t... J>
void OneRowGroup(const uint8_t* top, uint8_t* out, std::index_sequence<J...>) {
    constexpr GroupColumns<K> columns;
    (StorePixel(out + J * 4, FinishWord<Gray>(AverageBytes(LoadPixel(top + columns.first[J] * 4),
                                                            LoadPixel(top + columns.last[J] * 4)))),
     ...);
}

template <int K, bool Gray, size_t... J>
void TwoRowGroup(const uint16_t* rowSums, uint8_t* out, std::index_sequence<J...>) {
    constexpr GroupColumns<K> columns;
    (StorePixel(out + J * 4, PackLanes(((LoadLanes(rowSums + columns.first[J] * 4) +
                                         LoadLanes(rowSums + columns.last[J] * 4)) >> 2) & kLaneLowBytes,
                                       Gray)),
     ...);
}

template <int K, bool Gray>
void TwoTapRowInGroups(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int groups) {
    constexpr auto pixels = std::make_index_sequence<K>();
    if (top == bottom) {
        for (int g = 0; g < groups; ++g, top += kGroupSourceColumns * 4, out += K * 4) {
            OneRowGroup<K, Gray>(top, out, pixels);
        }
        return;
    }
    alignas(16) uint16_t rowSums[kGroupSourceColumns * 4];
    for (int g = 0; g < groups; ++g, top += kGroupSourceColumns * 4, bottom += kGroupSourceColumns * 4, out += K * 4) {
        for (int i = 0; i < kGroupSourceColumns * 4; ++i) rowSums[i] = static_cast<uint16_t>(top[i] + bottom[i]);
        TwoRowGroup<K, Gray>(rowSums, out, pixels);
    }
}
#else
// The SSE2 kernels hold pixels widened to 16-bit lanes, B G R A of two
// pixels per register: the sum of four 8-bit values still fits a lane, means
// are one add and one shift for two pixels, and a 16-bit multiply-add gives
// the luma terms of both pixels at once.

template <int K>
constexpr GroupColumns<K> kGroupColumns{};

// Four finished pixels from the 16-bit means of pixels 0 and 1 (low) and 2
// and 3 (high): opaque, and gray when asked.
template <bool Gray>
__m128i FinishFour(__m128i low, __m128i high) {
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(kOpaque));
    if constexpr (Gray) {
        const __m128i weights = _mm_setr_epi16(kLumaB, kLumaG, kLumaR, 0, kLumaB, kLumaG, kLumaR, 0);
        // Per pixel two 32-bit lanes: 29 B + 150 G, and 77 R.
        const __m128 lowTerms = _mm_castsi128_ps(_mm_madd_epi16(low, weights));
        const __m128 highTerms = _mm_castsi128_ps(_mm_madd_epi16(high, weights));
        const __m128i blueGreen = _mm_castps_si128(_mm_shuffle_ps(lowTerms, highTerms, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i red = _mm_castps_si128(_mm_shuffle_ps(lowTerms, highTerms, _MM_SHUFFLE(3, 1, 3, 1)));
        const __m128i y = _mm_srli_epi32(_mm_add_epi32(blueGreen, red), 8);
        // Y in both 16-bit halves of each pixel; times 0x0101 in the lower
        // one and 1 in the upper one gives the bytes Y Y Y 0, and alpha goes
        // into the last.
        const __m128i twice = _mm_shufflehi_epi16(_mm_shufflelo_epi16(y, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
        return _mm_or_si128(_mm_mullo_epi16(twice, _mm_set1_epi32(0x00010101)), opaque);
    } else {
        return _mm_or_si128(_mm_packus_epi16(low, high), opaque);
    }
}

void StoreFour(uint8_t* out, __m128i words) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), words); }

// The first count (1 to 3) pixels of words.
void StoreFirst(uint8_t* out, __m128i words, int count) {
    alignas(16) uint8_t pixels[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(pixels), words);
    std::memcpy(out, pixels, static_cast<size_t>(count) * 4);
}

// The 16 pixels at top (plus those at bottom for two rows) as eight
// registers of two widened pixels: register i holds pixels 2i and 2i + 1.
template <int Rows>
void WidenGroup(const uint8_t* top, const uint8_t* bottom, __m128i* sums) {
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
        const __m128i upper = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i * 16));
        sums[2 * i] = _mm_unpacklo_epi8(upper, zero);
        sums[2 * i + 1] = _mm_unpackhi_epi8(upper, zero);
        if constexpr (Rows == 2) {
            const __m128i lower = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + i * 16));
            sums[2 * i] = _mm_add_epi16(sums[2 * i], _mm_unpacklo_epi8(lower, zero));
            sums[2 * i + 1] = _mm_add_epi16(sums[2 * i + 1], _mm_unpackhi_epi8(lower, zero));
        }
    }
}

// Group pixel A in the low half and group pixel B in the high half.
template <int A, int B>
__m128i PickPair(const __m128i* sums) {
    if constexpr (A / 2 == B / 2 && A % 2 == 0 && B % 2 == 1) {
        return sums[A / 2];
    } else {
        return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(sums[A / 2]), _mm_castsi128_pd(sums[B / 2]),
                                               (A % 2) | ((B % 2) << 1)));
    }
}

// The means of output pixels 2P and 2P + 1 of a group (the first one twice
// when an odd group ends with it). One row holds single pixels, two rows the
// sums of two, so the sum of the first and the last column of a block shifts
// by the row count; a one-column block counts its column twice.
template <int K, int Rows, int P>
__m128i GroupPairMean(const __m128i* sums) {
    constexpr int j0 = 2 * P;
    constexpr int j1 = 2 * P + 1 < K ? 2 * P + 1 : 2 * P;
    constexpr const GroupColumns<K>& columns = kGroupColumns<K>;
    const __m128i firsts = PickPair<columns.first[j0], columns.first[j1]>(sums);
    if constexpr (columns.first[j0] == columns.last[j0] && columns.first[j1] == columns.last[j1]) {
        // Two one-column blocks: (2 s) >> Rows without the doubling.
        if constexpr (Rows == 1) {
            return firsts;
        } else {
            return _mm_srli_epi16(firsts, 1);
        }
    } else {
        const __m128i lasts = PickPair<columns.last[j0], columns.last[j1]>(sums);
        return _mm_srli_epi16(_mm_add_epi16(firsts, lasts), Rows);
    }
}

template <int K, int Rows, bool Gray, size_t... P>
void GroupSse2(const uint8_t* top, const uint8_t* bottom, uint8_t* out, std::index_sequence<P...>) {
    __m128i sums[kGroupSourceColumns / 2];
    WidenGroup<Rows>(top, bottom, sums);
    const __m128i means[] = {GroupPairMean<K, Rows, static_cast<int>(P)>(sums)...};
    [&]<size_t... Q>(std::index_sequence<Q...>) {
        (StoreFour(out + Q * 16, FinishFour<Gray>(means[2 * Q], means[2 * Q + 1])), ...);
    }(std::make_index_sequence<K / 4>());
    if constexpr (K % 4 != 0) {
        constexpr int pairs = static_cast<int>(sizeof...(P));
        constexpr int low = 2 * (K / 4);
        constexpr int high = low + 1 < pairs ? low + 1 : low;
        StoreFirst(out + (K / 4) * 16, FinishFour<Gray>(means[low], means[high]), K % 4);
    }
}

template <int K, bool Gray>
void TwoTapRowInGroupsSse2(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int groups) {
    constexpr auto pairs = std::make_index_sequence<(K + 1) / 2>();
    constexpr size_t groupBytes = kGroupSourceColumns * 4;
    if (top == bottom) {
        for (int g = 0; g < groups; ++g, top += groupBytes, out += K * 4) {
            GroupSse2<K, 1, Gray>(top, top, out, pairs);
        }
    } else {
        for (int g = 0; g < groups; ++g, top += groupBytes, bottom += groupBytes, out += K * 4) {
            GroupSse2<K, 2, Gray>(top, bottom, out, pairs);
        }
    }
}

// The 2:1 case is the group of 8 output pixels from 16 source pixels, two
// rows high: each block is one register of two widened pixels.
template <bool Gray>
void Downscale2xGroups(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int groups) {
    constexpr auto pairs = std::make_index_sequence<4>();
    constexpr size_t groupBytes = kGroupSourceColumns * 4;
    for (int g = 0; g < groups; ++g, top += groupBytes, bottom += groupBytes, out += 8 * 4) {
        GroupSse2<8, 2, Gray>(top, bottom, out, pairs);
    }
}

// Widened row sums at columns a and b, one per half.
__m128i LoadSumPair(const uint16_t* rowSums, uint32_t a, uint32_t b) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rowSums + static_cast<size_t>(a) * 4)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rowSums + static_cast<size_t>(b) * 4)));
}

// Any two-tap row from the column table. The row sums (a single row counted
// twice) are formed a chunk at a time; each block is then the sum of its
// first and its last column, shifted by 2.
template <bool Gray>
void TwoTapRowFromTableSse2(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int dstWidth,
                            const uint32_t* columns) {
    alignas(16) uint16_t rowSums[kChunkColumns * 2 * 4];
    for (int xa = 0; xa < dstWidth; xa += kChunkColumns) {
        const int xb = std::min(dstWidth, xa + kChunkColumns);
        const uint32_t first = columns[xa];
        const size_t spanBytes = static_cast<size_t>(columns[xb] - first) * 4;
        const uint8_t* a = top + static_cast<size_t>(first) * 4;
        const uint8_t* b = bottom + static_cast<size_t>(first) * 4;
        for (size_t i = 0; i < spanBytes; ++i) rowSums[i] = static_cast<uint16_t>(a[i] + b[i]);
        // Block x covers chunk columns left(x) .. left(x + 1) - 1.
        auto left = [&](int x) { return columns[x] - first; };
        auto pairMean = [&](int x0, int x1) {
            const __m128i firsts = LoadSumPair(rowSums, left(x0), left(x1));
            const __m128i lasts = LoadSumPair(rowSums, left(x0 + 1) - 1, left(x1 + 1) - 1);
            return _mm_srli_epi16(_mm_add_epi16(firsts, lasts), 2);
        };
        int x = xa;
        for (; x + 4 <= xb; x += 4) {
            StoreFour(out + static_cast<size_t>(x) * 4, FinishFour<Gray>(pairMean(x, x + 1), pairMean(x + 2, x + 3)));
        }
        if (x < xb) {
            // The missing pixels repeat the last one and are not stored.
            const int last = xb - 1;
            const __m128i low = pairMean(x, std::min(x + 1, last));
            const __m128i high = pairMean(std::min(x + 2, last), last);
            StoreFirst(out + static_cast<size_t>(x) * 4, FinishFour<Gray>(low, high), xb - x);
        }
    }
}

// Equal sizes in gray: each pixel is its own block.
void GrayPixelsSse2(const uint8_t* src, uint8_t* dst, uint64_t pixels) {
    const __m128i zero = _mm_setzero_si128();
    uint64_t i = 0;
    for (; i + 4 <= pixels; i += 4) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * 4));
        StoreFour(dst + i * 4, FinishFour<true>(_mm_unpacklo_epi8(four, zero), _mm_unpackhi_epi8(four, zero)));
    }
    for (; i < pixels; ++i) {
        const uint8_t* p = src + i * 4;
        StorePixel(dst + i * 4, GrayPixel(Luma(p[0], p[1], p[2])));
    }
}
#endif

void CopyOrGray(const uint8_t* src, uint8_t* dst, uint64_t pixels, bool grayscale) {
    if (!grayscale) {
        std::memcpy(dst, src, pixels * 4);
        return;
    }
#if defined(__SSE2__)
    GrayPixelsSse2(src, dst, pixels);
#else
    for (uint64_t i = 0; i < pixels; ++i) {
        const uint8_t* p = src + i * 4;
        StorePixel(dst + i * 4, GrayPixel(Luma(p[0], p[1], p[2])));
    }
#endif
}

template <bool Gray>
void Downscale2x(const uint8_t* src, int srcWidth, uint8_t* dst, int dstWidth, int dstHeight) {
    const size_t srcStride = static_cast<size_t>(srcWidth) * 4;
    for (int y = 0; y < dstHeight; ++y) {
        const uint8_t* top = src + static_cast<size_t>(y) * 2 * srcStride;
        const uint8_t* bottom = top + srcStride;
        uint8_t* out = dst + static_cast<size_t>(y) * dstWidth * 4;
        int done = 0;
#if defined(__SSE2__)
        const int groups = dstWidth / 8;
        Downscale2xGroups<Gray>(top, bottom, out, groups);
        done = groups * 8;
#endif
        Downscale2xColumns(top, bottom, out, done, dstWidth, Gray);
    }
}

using GroupRowFunction = void (*)(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int groups);

#if defined(__SSE2__)
template <int K, bool Gray>
constexpr GroupRowFunction GroupRow = TwoTapRowInGroupsSse2<K, Gray>;
#else
template <int K, bool Gray>
constexpr GroupRowFunction GroupRow = TwoTapRowInGroups<K, Gray>;
#endif

// The group function for an output width of k/16 of the source width, or
// null when the width is no such multiple. Below 9/16 the ratio is 2 or more.
template <bool Gray>
GroupRowFunction GroupRowFor(int srcWidth, int dstWidth) {
    if (srcWidth % kGroupSourceColumns != 0) return nullptr;
    const int groups = srcWidth / kGroupSourceColumns;
    if (dstWidth % groups != 0) return nullptr;
    switch (dstWidth / groups) {
        case 9: return GroupRow<9, Gray>;
        case 10: return GroupRow<10, Gray>;
        case 11: return GroupRow<11, Gray>;
        case 12: return GroupRow<12, Gray>;
        case 13: return GroupRow<13, Gray>;
        case 14: return GroupRow<14, Gray>;
        case 15: return GroupRow<15, Gray>;
        case 16: return GroupRow<16, Gray>;
        default: return nullptr;
    }
}

template <bool Gray>
void DownscaleTwoTap(const uint8_t* src, int srcWidth, int srcHeight, uint8_t* dst,
                     int dstWidth, int dstHeight, const uint32_t* columns) {
    const GroupRowFunction inGroups = GroupRowFor<Gray>(srcWidth, dstWidth);
    const int groups = srcWidth / kGroupSourceColumns;
    const size_t srcStride = static_cast<size_t>(srcWidth) * 4;
    for (int y = 0; y < dstHeight; ++y) {
        const int64_t y0 = static_cast<int64_t>(y) * srcHeight / dstHeight;
        const int64_t y1 = static_cast<int64_t>(y + 1) * srcHeight / dstHeight;
        const uint8_t* top = src + static_cast<size_t>(y0) * srcStride;
        const uint8_t* bottom = y1 > y0 + 1 ? top + srcStride : top;
        uint8_t* out = dst + static_cast<size_t>(y) * dstWidth * 4;
        if (inGroups != nullptr) {
            inGroups(top, bottom, out, groups);
        } else {
#if defined(__SSE2__)
            TwoTapRowFromTableSse2<Gray>(top, bottom, out, dstWidth, columns);
#else
            TwoTapRowFromTable<Gray>(top, bottom, out, dstWidth, columns);
#endif
        }
    }
}

// Any ratio: sums every block and divides by its size.
void DownscaleBox(const uint8_t* src, int srcWidth, int srcHeight, uint8_t* dst, int dstWidth,
                  int dstHeight, const uint32_t* columns, bool grayscale) {
    const size_t srcStride = static_cast<size_t>(srcWidth) * 4;
    for (int y = 0; y < dstHeight; ++y) {
        const int64_t y0 = static_cast<int64_t>(y) * srcHeight / dstHeight;
        int64_t y1 = static_cast<int64_t>(y + 1) * srcHeight / dstHeight;
        if (y1 <= y0) y1 = y0 + 1;
        uint8_t* out = dst + static_cast<size_t>(y) * dstWidth * 4;
        for (int x = 0; x < dstWidth; ++x) {
            const uint32_t x0 = columns[x];
            uint32_t x1 = columns[x + 1];
            if (x1 <= x0) x1 = x0 + 1;
            uint64_t sumB = 0;
            uint64_t sumG = 0;
            uint64_t sumR = 0;
            for (int64_t sy = y0; sy < y1; ++sy) {
                const uint8_t* p = src + static_cast<size_t>(sy) * srcStride + static_cast<size_t>(x0) * 4;
                for (uint32_t sx = x0; sx < x1; ++sx, p += 4) {
                    sumB += p[0];
                    sumG += p[1];
                    sumR += p[2];
                }
            }
            const uint64_t count = static_cast<uint64_t>(x1 - x0) * static_cast<uint64_t>(y1 - y0);
            StorePixel(out + static_cast<size_t>(x) * 4,
                       OpaquePixel(static_cast<uint32_t>(sumB / count), static_cast<uint32_t>(sumG / count),
                                   static_cast<uint32_t>(sumR / count), grayscale));
        }
    }
}

}  // namespace

bool ScaleFrame(std::span<const uint8_t> src, int srcWidth, int srcHeight,
                std::span<uint8_t> dst, int dstWidth, int dstHeight, bool grayscale) {
    if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1) return false;
    if (dstWidth > srcWidth || dstHeight > srcHeight) return false;
    // Unsigned 64-bit: 4 * INT_MAX * INT_MAX does not fit a signed one.
    const uint64_t srcPixels = static_cast<uint64_t>(srcWidth) * static_cast<uint64_t>(srcHeight);
    const uint64_t dstPixels = static_cast<uint64_t>(dstWidth) * static_cast<uint64_t>(dstHeight);
    if (src.size() / 4 < srcPixels || dst.size() / 4 < dstPixels) return false;

    if (dstWidth == srcWidth && dstHeight == srcHeight) {
        CopyOrGray(src.data(), dst.data(), srcPixels, grayscale);
        return true;
    }

    const int64_t dstWidth64 = dstWidth;
    const int64_t dstHeight64 = dstHeight;
    if (dstWidth64 * 2 == srcWidth && dstHeight64 * 2 == srcHeight) {
        if (grayscale) {
            Downscale2x<true>(src.data(), srcWidth, dst.data(), dstWidth, dstHeight);
        } else {
            Downscale2x<false>(src.data(), srcWidth, dst.data(), dstWidth, dstHeight);
        }
        return true;
    }

    // Entry i is the first source column of output column i; the last entry is
    // srcWidth.
    std::vector<uint32_t> columns(static_cast<size_t>(dstWidth) + 1);
    for (int64_t i = 0; i <= dstWidth64; ++i) {
        columns[static_cast<size_t>(i)] = static_cast<uint32_t>(i * srcWidth / dstWidth64);
    }
    if (srcWidth < dstWidth64 * 2 && srcHeight < dstHeight64 * 2) {
        if (grayscale) {
            DownscaleTwoTap<true>(src.data(), srcWidth, srcHeight, dst.data(), dstWidth, dstHeight, columns.data());
        } else {
            DownscaleTwoTap<false>(src.data(), srcWidth, srcHeight, dst.data(), dstWidth, dstHeight, columns.data());
        }
    } else {
        DownscaleBox(src.data(), srcWidth, srcHeight, dst.data(), dstWidth, dstHeight,
                     columns.data(), grayscale);
    }
    return true;
}

}  // namespace ksv::agent
