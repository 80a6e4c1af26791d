#include "tiles/adler32.h"

namespace ksv::agent {

namespace {

constexpr uint32_t kModulus = 65521;
// The longest run after which b still fits in 32 bits before reduction.
constexpr size_t kMaxRun = 5552;

}  // namespace

uint32_t Adler32(std::span<const uint8_t> data) {
    uint32_t a = 1;
    uint32_t b = 0;
    const uint8_t* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        size_t run = left < kMaxRun ? left : kMaxRun;
        left -= run;
        // Sixteen bytes a round: b gains 16 * a plus the bytes weighted by
        // how many of the round's sums still include them.
        while (run >= 16) {
            uint32_t sum = 0;
            uint32_t weighted = 0;
            for (int i = 0; i < 16; ++i) {
                sum += p[i];
                weighted += static_cast<uint32_t>(16 - i) * p[i];
            }
            b += 16 * a + weighted;
            a += sum;
            p += 16;
            run -= 16;
        }
        while (run > 0) {
            a += *p++;
            b += a;
            --run;
        }
        a %= kModulus;
        b %= kModulus;
    }
    return (b << 16) | a;
}

}  // namespace ksv::agent
