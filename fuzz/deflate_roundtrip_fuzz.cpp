// Compress, then inflate with both the agent's reader and the system zlib:
// every output must be a valid zlib stream that gives the input back.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "tiles/deflate.h"
#include "tiles/inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> input(data, size);
    std::vector<uint8_t> stream = ksv::agent::ZlibCompress(input);

    std::vector<uint8_t> own;
    if (!ksv::agent::ZlibDecompress(stream, own, size)) std::abort();
    if (own.size() != size || !std::equal(own.begin(), own.end(), data)) std::abort();

    std::vector<uint8_t> reference(size + 1);
    uLongf referenceSize = reference.size();
    if (uncompress(reference.data(), &referenceSize, stream.data(), stream.size()) != Z_OK) std::abort();
    if (referenceSize != size || !std::equal(data, data + size, reference.begin())) std::abort();
    return 0;
}
