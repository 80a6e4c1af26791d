#include "tiles/tile_hash.h"

#include <xxhash.h>

namespace ksv::agent {
namespace {

const uint8_t* TileStart(const uint8_t* frame, size_t stride, const TileRect& rect) {
    return frame + static_cast<size_t>(rect.y) * stride + static_cast<size_t>(rect.x) * 4u;
}

uint64_t Fnv1a(const uint8_t* frame, size_t stride, const TileRect& rect) {
    uint64_t hash = kFnv1aOffsetBasis;
    const size_t rowBytes = static_cast<size_t>(rect.width) * 4u;
    const uint8_t* row = TileStart(frame, stride, rect);
    for (int y = 0; y < rect.height; ++y, row += stride) {
        for (size_t i = 0; i < rowBytes; ++i) hash = (hash ^ row[i]) * kFnv1aPrime;
    }
    return hash;
}

// Four tiles of equal size side by side: four independent chains per byte.
void Fnv1aFour(const uint8_t* frame, size_t stride, const TileRect* rects, uint64_t* hashes) {
    uint64_t h0 = kFnv1aOffsetBasis, h1 = kFnv1aOffsetBasis, h2 = kFnv1aOffsetBasis, h3 = kFnv1aOffsetBasis;
    const uint8_t* r0 = TileStart(frame, stride, rects[0]);
    const uint8_t* r1 = TileStart(frame, stride, rects[1]);
    const uint8_t* r2 = TileStart(frame, stride, rects[2]);
    const uint8_t* r3 = TileStart(frame, stride, rects[3]);
    const size_t rowBytes = static_cast<size_t>(rects[0].width) * 4u;
    for (int y = 0; y < rects[0].height; ++y) {
        for (size_t i = 0; i < rowBytes; ++i) {
            h0 = (h0 ^ r0[i]) * kFnv1aPrime;
            h1 = (h1 ^ r1[i]) * kFnv1aPrime;
            h2 = (h2 ^ r2[i]) * kFnv1aPrime;
            h3 = (h3 ^ r3[i]) * kFnv1aPrime;
        }
        r0 += stride;
        r1 += stride;
        r2 += stride;
        r3 += stride;
    }
    hashes[0] = h0;
    hashes[1] = h1;
    hashes[2] = h2;
    hashes[3] = h3;
}

}  // namespace

uint64_t HashTile(const uint8_t* frame, size_t stride, const TileRect& rect) {
    if (SpansWholeRows(rect, stride)) {
        return XXH64(TileStart(frame, stride, rect), static_cast<size_t>(rect.height) * stride, 0);
    }
    return Fnv1a(frame, stride, rect);
}

void HashTilesFnv1a(const uint8_t* frame, size_t stride, const TileRect* rects, size_t count, uint64_t* hashes) {
    size_t done = 0;
    while (count - done >= 4) {
        const TileRect* group = rects + done;
        const bool sameSize = group[1].width == group[0].width && group[2].width == group[0].width &&
                              group[3].width == group[0].width && group[1].height == group[0].height &&
                              group[2].height == group[0].height && group[3].height == group[0].height;
        if (!sameSize) break;
        Fnv1aFour(frame, stride, group, hashes + done);
        done += 4;
    }
    for (; done < count; ++done) hashes[done] = Fnv1a(frame, stride, rects[done]);
}

}  // namespace ksv::agent
