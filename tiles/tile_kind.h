// How one tile's payload is coded. The same byte is the kind field of a tile
// batch entry on the wire.
#pragma once

#include <cstdint>

namespace ksv::agent {

enum class TileKind : uint8_t {
    Palette = 1,  // zlib stream of the palette record (lossless)
    Zlib = 2,     // zlib stream of the tile's packed BGRA rows (lossless)
    Jpeg = 3,     // a JPEG file (photographic)
    Webp = 4,     // a lossy WebP file (photographic)
};

// Palette and zlib tiles give the viewer the exact pixels.
constexpr bool IsLossless(TileKind kind) {
    return kind == TileKind::Palette || kind == TileKind::Zlib;
}

}  // namespace ksv::agent
