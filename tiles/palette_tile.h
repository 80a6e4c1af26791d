// The palette payload of a tile (TileKind::Palette): a zlib stream of the
// record
//   count (uint16 little-endian, 1..256) | count x 4 palette bytes (B, G, R, A
//   of a pixel, in order of first appearance) | one index byte per pixel
// and the functions around it. Input pixels are packed BGRA, width x 4 bytes
// a row. In grayscale mode pixels are keyed by their first byte (B) only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ksv::agent {

// Distinct colours (grayscale: distinct first bytes) among the whole pixels
// of the span; stops at 257, so any value above 256 means "too many".
int CountDistinctColors(std::span<const uint8_t> pixels, bool grayscale);

// The palette payload of a width x height tile with at most 256 colours
// (grayscale: first bytes). Throws std::invalid_argument "tile size" when the
// span holds fewer than width x height pixels or a side is below 1.
std::vector<uint8_t> EncodePaletteTile(std::span<const uint8_t> pixels, int width, int height, bool grayscale);

// ZlibCompress of the palette record of these colours and index bytes.
std::vector<uint8_t> BuildPalettePayload(const std::vector<uint32_t>& palette, const uint8_t* indices,
                                         size_t pixelCount);

// Decodes a palette payload of a width x height tile into packed BGRA; false
// for any malformed payload (bgra may then hold a partial result).
bool DecodePaletteTile(std::span<const uint8_t> payload, int width, int height, std::vector<uint8_t>& bgra);

}  // namespace ksv::agent
