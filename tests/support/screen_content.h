// Generated screen-like pixel data for codec tests: what tiles of a desktop
// look like (text, window chrome, flat areas, gradients, photos, noise), as
// packed top-down BGRA. Deterministic for a given seed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ksv::agent::testing {

enum class ScreenContent { Text, Chrome, Flat, Gradient, Photo, Noise };

inline constexpr ScreenContent kAllScreenContents[] = {ScreenContent::Text,     ScreenContent::Chrome,
                                                       ScreenContent::Flat,     ScreenContent::Gradient,
                                                       ScreenContent::Photo,    ScreenContent::Noise};

std::string ScreenContentName(ScreenContent content);

// width x height pixels of that content, width * 4 bytes a row.
std::vector<uint8_t> MakeScreenPixels(ScreenContent content, int width, int height, uint32_t seed);

// Any bytes: the pixels of that content cut to size bytes (repeated when
// more are asked for than one image holds).
std::vector<uint8_t> MakeScreenBytes(ScreenContent content, size_t size, uint32_t seed);

// Whole screens painted point by point, as 0xFFRRGGBB of the pixel at (x, y):
// - colourful in 2 x 2 blocks: too costly for the lossless probe, so coded
//   photographically at first, but cheap enough (about 7 bits per pixel)
//   for the lossless refine;
uint32_t RefinablePhotoPixel(int32_t x, int32_t y);
// - a different colour at every pixel: photographic, too costly to refine;
uint32_t NoisePixel(int32_t x, int32_t y);
// - a few colours in 16 x 16 blocks laid out differently everywhere, so that
//   no two areas look alike: palette tiles only.
uint32_t BlockPixel(int32_t x, int32_t y);

}  // namespace ksv::agent::testing
