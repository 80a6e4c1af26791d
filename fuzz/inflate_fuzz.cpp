// The inflate reader on arbitrary bytes: as a zlib stream and as raw DEFLATE
// data, under a small output cap so that a bomb cannot outgrow the fuzzer.
// It must return, never crash, read out of bounds or grow past the cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "tiles/inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> input(data, size);
    std::vector<uint8_t> out;
    ksv::agent::ZlibDecompress(input, out, size * 4);
    if (out.size() > ksv::agent::kInflateOutputCap) std::abort();

    // A vector of its own: the one above may keep the capacity of a large
    // stream, which says nothing about what this call allocated.
    constexpr size_t kSmallCap = 1 << 20;
    std::vector<uint8_t> raw;
    bool ok = ksv::agent::InflateRaw(input, raw, 0, kSmallCap);
    if (raw.size() > kSmallCap || raw.capacity() > kSmallCap) std::abort();
    (void)ok;
    return 0;
}
