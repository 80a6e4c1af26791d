#include "tests/support/tile_images.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace ksv::testing {
namespace {

// A small, fixed generator so that images are the same on every run.
struct Lcg {
    uint32_t state;
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

void Put(std::vector<uint8_t>& image, size_t pixel, uint32_t bgr) {
    image[pixel * 4 + 0] = static_cast<uint8_t>(bgr);
    image[pixel * 4 + 1] = static_cast<uint8_t>(bgr >> 8);
    image[pixel * 4 + 2] = static_cast<uint8_t>(bgr >> 16);
    image[pixel * 4 + 3] = 0xFF;
}

}  // namespace

std::vector<uint8_t> PhotoImage(int width, int height, uint32_t seed) {
    std::vector<uint8_t> image(static_cast<size_t>(width) * height * 4);
    Lcg random{seed};
    const double phase = (seed % 97) * 0.1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = x / 37.0 + phase, v = y / 29.0 - phase;
            const int noise = static_cast<int>(random.Next() % 7) - 3;
            const int b = static_cast<int>(128 + 90 * std::sin(u) * std::cos(v)) + noise;
            const int g = static_cast<int>(128 + 80 * std::sin(u * 0.7 + v * 0.5)) + noise;
            const int r = static_cast<int>(128 + 100 * std::cos(v * 0.8 - u * 0.3)) + noise;
            auto clampByte = [](int value) { return static_cast<uint32_t>(value < 0 ? 0 : value > 255 ? 255 : value); };
            Put(image, static_cast<size_t>(y) * width + x, clampByte(b) | clampByte(g) << 8 | clampByte(r) << 16);
        }
    }
    return image;
}

std::vector<uint8_t> ImageWithColors(int width, int height, int colors, uint32_t seed) {
    const size_t pixels = static_cast<size_t>(width) * height;
    if (colors < 1 || static_cast<size_t>(colors) > pixels) throw std::invalid_argument("colors");
    std::vector<uint8_t> image(pixels * 4);
    // Pixel i gets colour (i * step) % colors with step coprime to colors, so
    // every colour appears and neighbours differ.
    size_t step = 7919;
    while (std::gcd(step, static_cast<size_t>(colors)) != 1) ++step;
    for (size_t i = 0; i < pixels; ++i) {
        const uint32_t color = static_cast<uint32_t>((i < static_cast<size_t>(colors) ? i : i * step) % colors);
        Put(image, i, (color * 2654435761u + seed) & 0xFFFFFF);
    }
    return image;
}

std::vector<uint8_t> NoiseImage(int width, int height, uint32_t seed) {
    std::vector<uint8_t> image(static_cast<size_t>(width) * height * 4);
    Lcg random{seed};
    for (size_t i = 0; i < image.size() / 4; ++i) Put(image, i, random.Next() ^ (random.Next() << 12));
    return image;
}

void PaintRect(std::vector<uint8_t>& frame, int frameWidth, int x, int y, int w, int h,
               const std::vector<uint8_t>& packed) {
    for (int row = 0; row < h; ++row) {
        std::memcpy(frame.data() + (static_cast<size_t>(y + row) * frameWidth + x) * 4,
                    packed.data() + static_cast<size_t>(row) * w * 4, static_cast<size_t>(w) * 4);
    }
}

void FillRect(std::vector<uint8_t>& frame, int frameWidth, int x, int y, int w, int h, uint32_t bgra) {
    for (int row = y; row < y + h; ++row) {
        for (int col = x; col < x + w; ++col) {
            std::memcpy(frame.data() + (static_cast<size_t>(row) * frameWidth + col) * 4, &bgra, 4);
        }
    }
}

std::vector<uint8_t> CropRect(const std::vector<uint8_t>& frame, int frameWidth, int x, int y, int w, int h) {
    std::vector<uint8_t> packed(static_cast<size_t>(w) * h * 4);
    for (int row = 0; row < h; ++row) {
        std::memcpy(packed.data() + static_cast<size_t>(row) * w * 4,
                    frame.data() + (static_cast<size_t>(y + row) * frameWidth + x) * 4, static_cast<size_t>(w) * 4);
    }
    return packed;
}

double Psnr(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual) {
    if (expected.size() != actual.size() || expected.empty()) throw std::invalid_argument("image sizes differ");
    double squared = 0;
    size_t samples = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (i % 4 == 3) continue;
        const double d = static_cast<double>(expected[i]) - actual[i];
        squared += d * d;
        ++samples;
    }
    if (squared == 0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(255.0 * 255.0 / (squared / samples));
}

}  // namespace ksv::testing
