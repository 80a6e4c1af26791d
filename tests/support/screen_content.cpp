#include "tests/support/screen_content.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>

namespace ksv::agent::testing {

namespace {

struct Canvas {
    int width, height;
    std::vector<uint8_t> bgra;
    void Fill(int x0, int y0, int w, int h, uint32_t color) {
        for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y) {
            for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x) Put(x, y, color);
        }
    }
    void Put(int x, int y, uint32_t color) {
        uint8_t* p = &bgra[(static_cast<size_t>(y) * width + x) * 4];
        p[0] = static_cast<uint8_t>(color);
        p[1] = static_cast<uint8_t>(color >> 8);
        p[2] = static_cast<uint8_t>(color >> 16);
        p[3] = 0xFF;
    }
};

// Glyphs of a made-up 6 x 9 font: each glyph is 9 rows of 6-bit masks drawn
// from a fixed generator, so that a text line repeats glyph shapes like real
// text does.
void DrawText(Canvas& c, std::mt19937& rng, uint32_t ink, uint32_t paper) {
    c.Fill(0, 0, c.width, c.height, paper);
    uint8_t glyphs[40][9];
    std::mt19937 fontRng(7);
    for (auto& glyph : glyphs) {
        for (uint8_t& row : glyph) row = static_cast<uint8_t>(fontRng() & 0x3F);
        glyph[0] = glyph[8] = 0;
    }
    for (int line = 2; line + 9 <= c.height; line += 12) {
        int x = 3;
        while (x + 6 <= c.width) {
            int word = 2 + static_cast<int>(rng() % 7);
            for (int i = 0; i < word && x + 6 <= c.width; ++i, x += 7) {
                const uint8_t* glyph = glyphs[rng() % 40];
                for (int r = 0; r < 9; ++r) {
                    for (int b = 0; b < 6; ++b) {
                        if (glyph[r] >> b & 1) c.Put(x + b, line + r, ink);
                    }
                }
            }
            x += 5;
        }
    }
}

}  // namespace

std::string ScreenContentName(ScreenContent content) {
    switch (content) {
        case ScreenContent::Text: return "text";
        case ScreenContent::Chrome: return "chrome";
        case ScreenContent::Flat: return "flat";
        case ScreenContent::Gradient: return "gradient";
        case ScreenContent::Photo: return "photo";
        case ScreenContent::Noise: return "noise";
    }
    return "?";
}

std::vector<uint8_t> MakeScreenPixels(ScreenContent content, int width, int height, uint32_t seed) {
    Canvas c{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
    std::mt19937 rng(seed);
    switch (content) {
        case ScreenContent::Text:
            DrawText(c, rng, 0x202020, 0xFFFFFF);
            break;
        case ScreenContent::Chrome: {
            // Title bar, buttons, borders and a scroll bar of a window.
            c.Fill(0, 0, width, height, 0xF0F0F0);
            c.Fill(0, 0, width, 24, 0x2B579A);
            for (int b = 0; b < 3; ++b) c.Fill(width - 30 * (b + 1), 4, 24, 16, b == 0 ? 0xE81123 : 0x3C6EB4);
            c.Fill(0, 0, 1, height, 0x707070);
            c.Fill(width - 1, 0, 1, height, 0x707070);
            c.Fill(width - 14, 24, 13, height - 24, 0xDADADA);
            c.Fill(width - 12, 40 + static_cast<int>(rng() % 20), 9, 30, 0xA0A0A0);
            for (int y = 40; y + 18 < height; y += 26) c.Fill(8, y, width / 3, 18, 0xFFFFFF);
            break;
        }
        case ScreenContent::Flat:
            c.Fill(0, 0, width, height, 0x3A6EA5 + (seed & 0xFF));
            break;
        case ScreenContent::Gradient:
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    uint32_t v = static_cast<uint32_t>((x * 255) / std::max(1, width - 1));
                    uint32_t w = static_cast<uint32_t>((y * 255) / std::max(1, height - 1));
                    c.Put(x, y, v | (w << 8) | (((v + w) / 2) << 16));
                }
            }
            break;
        case ScreenContent::Photo: {
            // Smooth shapes with sensor-like noise: few exact repeats.
            double fx = 0.02 + (rng() % 100) / 5000.0;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    double s = std::sin(x * fx) * std::cos(y * 0.03) * 60 + 120;
                    int n = static_cast<int>(rng() % 9) - 4;
                    auto ch = [&](double v) { return static_cast<uint32_t>(std::clamp(v + n, 0.0, 255.0)); };
                    c.Put(x, y, ch(s) | (ch(s * 0.8 + 20) << 8) | (ch(255 - s) << 16));
                }
            }
            break;
        }
        case ScreenContent::Noise:
            for (uint8_t& b : c.bgra) b = static_cast<uint8_t>(rng());
            break;
    }
    return c.bgra;
}

std::vector<uint8_t> MakeScreenBytes(ScreenContent content, size_t size, uint32_t seed) {
    std::vector<uint8_t> out;
    out.reserve(size);
    int width = 64;
    int height = static_cast<int>(std::clamp<size_t>(size / 256 + 1, 1, 512));
    std::vector<uint8_t> image = MakeScreenPixels(content, width, height, seed);
    while (out.size() < size) {
        size_t take = std::min(image.size(), size - out.size());
        out.insert(out.end(), image.begin(), image.begin() + static_cast<ptrdiff_t>(take));
    }
    return out;
}

namespace {

uint32_t Mix(uint32_t value) {
    value ^= value >> 16;
    value *= 0x7feb352du;
    value ^= value >> 15;
    value *= 0x846ca68bu;
    return value ^ (value >> 16);
}

}  // namespace

uint32_t RefinablePhotoPixel(int32_t x, int32_t y) {
    return 0xFF000000u | (Mix(static_cast<uint32_t>(x / 2) * 977u + static_cast<uint32_t>(y / 2) * 131u) & 0xFFFFFFu);
}

uint32_t NoisePixel(int32_t x, int32_t y) {
    return 0xFF000000u | (Mix(static_cast<uint32_t>(x) * 977u + static_cast<uint32_t>(y) * 131u) & 0xFFFFFFu);
}

uint32_t BlockPixel(int32_t x, int32_t y) {
    static constexpr uint32_t kColours[] = {0xFF2040A0u, 0xFFE0C020u, 0xFF10A050u,
                                            0xFFFFFFFFu, 0xFF000000u, 0xFFA02060u};
    return kColours[Mix(static_cast<uint32_t>(x / 16) * 7919u + static_cast<uint32_t>(y / 16)) % 6];
}

}  // namespace ksv::agent::testing
