// TileEncoder::EncodeFrame on generated 1920 x 1080 screens: a still screen,
// a window whose content changes (about a tenth of the tiles), a keyframe of
// UI content from a warmed-up and from a fresh encoder, a full change of
// photographic content (a coarse frame) and
// strips; plus the hash pass alone beside a memcpy of the frame, the memory
// floor of any change detection.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "tiles/tile_encoder.h"
#include "tiles/tile_hash.h"
#include "tiles/wic_image_codec.h"

namespace {

using ksv::agent::TileEncoder;
using ksv::agent::TileGrid;
using ksv::agent::TileOptions;
using ksv::agent::TileRect;
using ksv::agent::WicImageCodec;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Lcg {
    uint32_t state;
    uint32_t Next() { return (state = state * 1664525u + 1013904223u) >> 8; }
};

void Fill(std::vector<uint8_t>& f, int x, int y, int w, int h, uint32_t bgra) {
    for (int row = y; row < y + h && row < kHeight; ++row) {
        for (int col = x; col < x + w && col < kWidth; ++col) std::memcpy(&f[(size_t(row) * kWidth + col) * 4], &bgra, 4);
    }
}

// Lines of "text": glyph boxes with an anti-aliased rim (three grey levels
// between ink and paper), as sub-pixel-free font rendering gives.
void Text(std::vector<uint8_t>& f, int x, int y, int w, int h, uint32_t seed) {
    Lcg random{seed};
    for (int line = y; line + 14 < y + h; line += 18) {
        for (int gx = x; gx + 8 < x + w; gx += 9) {
            if (random.Next() % 6 == 0) continue;  // spaces
            const int glyphHeight = 7 + static_cast<int>(random.Next() % 4);
            Fill(f, gx, line + 11 - glyphHeight, 7, glyphHeight, 0xFFB0B0B0);
            Fill(f, gx + 1, line + 12 - glyphHeight, 5, glyphHeight - 2, 0xFF606060);
            Fill(f, gx + 2, line + 12 - glyphHeight, 3, glyphHeight - 2, 0xFF101010);
        }
    }
}

// A desktop of windows: flat background, title bars with a gradient, text,
// toolbar icons of many colours. seed changes the text and icons.
std::vector<uint8_t> UiScreen(uint32_t seed) {
    std::vector<uint8_t> f(size_t(kWidth) * kHeight * 4);
    Fill(f, 0, 0, kWidth, kHeight, 0xFF2D5F8B);
    const int windows[][4] = {{60, 40, 900, 640}, {1000, 80, 860, 500}, {300, 700, 1200, 340}};
    Lcg random{seed};
    for (const auto& w : windows) {
        Fill(f, w[0], w[1], w[2], w[3], 0xFFF7F7F7);
        for (int x = 0; x < w[2]; ++x) Fill(f, w[0] + x, w[1], 1, 28, 0xFF000000 | (0x40 + x * 0x60 / w[2]) << 8 | 0xC0);
        for (int icon = 0; icon < 8; ++icon) {
            for (int p = 0; p < 24 * 24; ++p) Fill(f, w[0] + 10 + icon * 32 + p % 24, w[1] + 34 + p / 24, 1, 1, 0xFF000000 | random.Next());
        }
        Text(f, w[0] + 12, w[1] + 66, w[2] - 24, w[3] - 76, seed * 31 + w[0]);
    }
    Fill(f, 0, kHeight - 40, kWidth, 40, 0xFF202020);
    return f;
}

// Smooth colour fields with mild noise: photographic content everywhere.
std::vector<uint8_t> PhotoScreen(uint32_t seed) {
    std::vector<uint8_t> f(size_t(kWidth) * kHeight * 4);
    Lcg random{seed};
    const double phase = seed * 0.37;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const double u = x / 97.0 + phase, v = y / 71.0 - phase;
            const int n = static_cast<int>(random.Next() % 9) - 4;
            auto c = [n](double value) { int b = static_cast<int>(value) + n; return uint32_t(b < 0 ? 0 : b > 255 ? 255 : b); };
            const uint32_t px = c(128 + 100 * std::sin(u) * std::cos(v)) | c(128 + 90 * std::sin(u * 0.6 + v)) << 8 |
                                c(128 + 110 * std::cos(v * 0.7 - u * 0.4)) << 16 | 0xFF000000u;
            std::memcpy(&f[(size_t(y) * kWidth + x) * 4], &px, 4);
        }
    }
    return f;
}

// The first window's text area of the UI screen, redrawn: about 51 of the 510
// tiles change.
std::vector<uint8_t> WindowChanged(const std::vector<uint8_t>& ui, uint32_t seed) {
    std::vector<uint8_t> f = ui;
    Fill(f, 72, 106, 540, 370, 0xFFF7F7F7);
    Text(f, 72, 106, 540, 370, seed);
    return f;
}

TileOptions Options(int strips = 0) {
    TileOptions options;
    options.strips = strips;
    return options;
}

// Alternates between frames a and b: every iteration is the same change.
void EncodeAlternating(benchmark::State& state, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                       int strips) {
    WicImageCodec codec;
    TileEncoder encoder(kWidth, kHeight, &codec, Options(strips));
    encoder.EncodeFrame(a);
    bool flip = false;
    int64_t tiles = 0, coarse = 0;
    for (auto _ : state) {
        flip = !flip;
        const auto frame = encoder.EncodeFrame(flip ? b : a);
        tiles += frame.tileCount;
        coarse += frame.coarse;
        benchmark::DoNotOptimize(frame.bytes);
    }
    state.counters["tiles/frame"] = benchmark::Counter(static_cast<double>(tiles) / state.iterations());
    state.counters["coarse"] = benchmark::Counter(static_cast<double>(coarse) / state.iterations());
}

void BM_StillScreen(benchmark::State& state) {
    const auto ui = UiScreen(1);
    EncodeAlternating(state, ui, ui, 0);
}
BENCHMARK(BM_StillScreen)->Unit(benchmark::kMillisecond);

void BM_WindowContentChanged(benchmark::State& state) {
    const auto ui = UiScreen(1);
    EncodeAlternating(state, WindowChanged(ui, 7), WindowChanged(ui, 8), 0);
}
BENCHMARK(BM_WindowContentChanged)->Unit(benchmark::kMillisecond);

// Keyframes of the UI screen, each coded by the encoder that fresh gives
// (a new one when set, else one warmed up by the keyframes before).
void EncodeKeyframes(benchmark::State& state, bool fresh) {
    const auto ui = UiScreen(1);
    WicImageCodec codec;
    auto warm = std::make_unique<TileEncoder>(kWidth, kHeight, &codec, Options());
    int64_t bytes = 0, lossless = 0, tiles = 0;
    for (auto _ : state) {
        if (fresh) warm = std::make_unique<TileEncoder>(kWidth, kHeight, &codec, Options());
        warm->RequestKeyframe();
        const auto frame = warm->EncodeFrame(ui);
        bytes += frame.bytes;
        lossless += frame.losslessTiles;
        tiles += frame.tileCount;
    }
    state.counters["KiB/frame"] = benchmark::Counter(bytes / 1024.0 / state.iterations());
    state.counters["lossless share"] = benchmark::Counter(static_cast<double>(lossless) / tiles);
}

// Keyframes of one warmed-up encoder: after the first, its colourful tiles
// whose probe failed skip the probe for their next 60 codings.
void BM_UiKeyframe(benchmark::State& state) { EncodeKeyframes(state, false); }
BENCHMARK(BM_UiKeyframe)->Unit(benchmark::kMillisecond);

// The first keyframe of a fresh encoder, as a session's first frame and
// every change of the stream size cost: every colourful tile runs the probe.
void BM_UiKeyframeCold(benchmark::State& state) { EncodeKeyframes(state, true); }
BENCHMARK(BM_UiKeyframeCold)->Unit(benchmark::kMillisecond);

void BM_PhotoFullChangeCoarse(benchmark::State& state) {
    EncodeAlternating(state, PhotoScreen(1), PhotoScreen(2), 0);
}
BENCHMARK(BM_PhotoFullChangeCoarse)->Unit(benchmark::kMillisecond);

void BM_StripsStill(benchmark::State& state) {
    const auto ui = UiScreen(1);
    EncodeAlternating(state, ui, ui, 16);
}
BENCHMARK(BM_StripsStill)->Unit(benchmark::kMillisecond);

void BM_StripsWindowContentChanged(benchmark::State& state) {
    const auto ui = UiScreen(1);
    EncodeAlternating(state, WindowChanged(ui, 7), WindowChanged(ui, 8), 16);
}
BENCHMARK(BM_StripsWindowContentChanged)->Unit(benchmark::kMillisecond);

// The hashes of every tile of a frame, as the encoder computes them for the
// tiles it has to hash: 64-pixel squares (FNV-1a) or strips (XXH64).
void BM_HashPass(benchmark::State& state) {
    const auto ui = UiScreen(1);
    const TileGrid grid = state.range(0) > 0 ? TileGrid(kWidth, kHeight, kWidth, (kHeight + 15) / 16)
                                             : TileGrid(kWidth, kHeight, 64, 64);
    std::vector<TileRect> rects;
    for (int i = 0; i < grid.cols * grid.rows; ++i) rects.push_back(grid.TileAt(i));
    std::vector<uint64_t> hashes(rects.size());
    const size_t stride = kWidth * 4;
    for (auto _ : state) {
        if (grid.cols == 1) {
            for (size_t i = 0; i < rects.size(); ++i) hashes[i] = ksv::agent::HashTile(ui.data(), stride, rects[i]);
        } else {
            for (int row = 0; row < grid.rows; ++row) {
                ksv::agent::HashTilesFnv1a(ui.data(), stride, rects.data() + row * grid.cols, grid.cols,
                                           hashes.data() + row * grid.cols);
            }
        }
        benchmark::DoNotOptimize(hashes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ui.size()));
}
BENCHMARK(BM_HashPass)->Arg(0)->Arg(16)->ArgNames({"strips"})->Unit(benchmark::kMillisecond);

void BM_FrameMemcpy(benchmark::State& state) {
    const auto ui = UiScreen(1);
    std::vector<uint8_t> copy(ui.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), ui.data(), ui.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ui.size()));
}
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
