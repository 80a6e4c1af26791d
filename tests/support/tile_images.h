// Generated tile and frame images for the tile coder's tests, and the
// comparison that judges lossy results.
#pragma once

#include <cstdint>
#include <vector>

namespace ksv::testing {

// Packed BGRA with alpha 255: smooth gradients plus mild noise, the content
// photographic coding is meant for (thousands of colours, no sharp edges).
std::vector<uint8_t> PhotoImage(int width, int height, uint32_t seed = 1);

// Packed BGRA with exactly `colors` distinct colours (1..width*height), in a
// pattern that scatters them over the whole image.
std::vector<uint8_t> ImageWithColors(int width, int height, int colors, uint32_t seed = 1);

// Packed BGRA of independent random bytes with alpha 255: compresses to
// nearly 24 bits per pixel.
std::vector<uint8_t> NoiseImage(int width, int height, uint32_t seed = 1);

// Copies a packed w x h image into a frame frameWidth pixels wide at (x, y).
void PaintRect(std::vector<uint8_t>& frame, int frameWidth, int x, int y, int w, int h,
               const std::vector<uint8_t>& packed);
// Fills a rectangle of a frame with one colour (B, G, R, A in the low to high
// bytes of bgra).
void FillRect(std::vector<uint8_t>& frame, int frameWidth, int x, int y, int w, int h, uint32_t bgra);
// The packed w x h rectangle of a frame at (x, y).
std::vector<uint8_t> CropRect(const std::vector<uint8_t>& frame, int frameWidth, int x, int y, int w, int h);

// Peak signal-to-noise ratio in dB over the B, G and R bytes (alpha is not
// compared); identical images give +infinity. Both images must have the same
// size.
double Psnr(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual);

}  // namespace ksv::testing
