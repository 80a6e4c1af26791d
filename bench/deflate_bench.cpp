// Compression speed and size of the agent's zlib writer beside the system
// zlib (levels 1 and 6) and libdeflate (level 6), on what the tile encoder
// feeds it: a generated 1920 x 1080 desktop cut into 64 x 64 tiles (text,
// window chrome, flat areas, a photo region) and single 16 KiB tiles.
//
//   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DKSV_TESTS=OFF
//   cmake --build build-rel --target deflate_bench && build-rel/bench/deflate_bench
// bytes_per_second counts input bytes; the counters give the output size.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "tiles/deflate.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kTile = 64;

class Frame {
public:
    Frame() : pixels(static_cast<size_t>(kWidth) * kHeight * 4) {}

    void Put(int x, int y, uint32_t color) {
        uint8_t* p = &pixels[(static_cast<size_t>(y) * kWidth + x) * 4];
        p[0] = static_cast<uint8_t>(color);
        p[1] = static_cast<uint8_t>(color >> 8);
        p[2] = static_cast<uint8_t>(color >> 16);
        p[3] = 0xFF;
    }
    void Fill(int x0, int y0, int w, int h, uint32_t color) {
        for (int y = std::max(0, y0); y < std::min(kHeight, y0 + h); ++y) {
            for (int x = std::max(0, x0); x < std::min(kWidth, x0 + w); ++x) Put(x, y, color);
        }
    }

    // A window: border, title bar with buttons, a client area of text lines.
    void Window(int x0, int y0, int w, int h, std::mt19937& rng) {
        Fill(x0 - 1, y0 - 1, w + 2, h + 2, 0x707070);
        Fill(x0, y0, w, 30, 0x2B579A);
        Text(x0 + 8, y0 + 10, w / 3, 12, 0xFFFFFF, 0x2B579A, rng);
        for (int b = 0; b < 3; ++b) Fill(x0 + w - 46 * (b + 1), y0, 46, 30, b == 0 ? 0xC42B1C : 0x3C6EB4);
        Fill(x0, y0 + 30, w, 28, 0xF3F3F3);  // toolbar
        for (int i = 0; i < 8; ++i) Fill(x0 + 8 + i * 30, y0 + 34, 22, 20, 0xC8C8C8 + i * 0x030303);
        Fill(x0, y0 + 58, w, h - 58, 0xFFFFFF);
        Text(x0 + 12, y0 + 66, w - 40, h - 70, 0x1E1E1E, 0xFFFFFF, rng);
        Fill(x0 + w - 16, y0 + 58, 16, h - 58, 0xE6E6E6);  // scroll bar
        Fill(x0 + w - 13, y0 + 90, 10, 80, 0xA0A0A0);
    }

    // Lines of glyphs from a made-up 7 x 11 font, in words.
    void Text(int x0, int y0, int w, int h, uint32_t ink, uint32_t paper, std::mt19937& rng) {
        static const auto glyphs = [] {
            std::vector<std::array<uint8_t, 11>> g(64);
            std::mt19937 font(3);
            for (auto& glyph : g) {
                for (uint8_t& row : glyph) row = static_cast<uint8_t>(font() & 0x7F);
                glyph[0] = glyph[10] = 0;
            }
            return g;
        }();
        for (int line = y0; line + 11 <= y0 + h; line += 16) {
            int x = x0;
            int lineEnd = x0 + static_cast<int>(w * (0.4 + (rng() % 60) / 100.0));
            while (x + 8 <= lineEnd) {
                int word = 2 + static_cast<int>(rng() % 8);
                for (int i = 0; i < word && x + 8 <= lineEnd; ++i, x += 8) {
                    const auto& glyph = glyphs[rng() % glyphs.size()];
                    for (int r = 0; r < 11; ++r) {
                        for (int b = 0; b < 7; ++b) {
                            // Anti-aliased edges: a few in-between shades.
                            bool on = glyph[r] >> b & 1;
                            bool edge = !on && b > 0 && (glyph[r] >> (b - 1) & 1);
                            if (on) Put(x + b, line + r, ink);
                            else if (edge) Put(x + b, line + r, (ink + paper) / 2 & 0xFEFEFE);
                        }
                    }
                }
                x += 6;
            }
        }
    }

    void Photo(int x0, int y0, int w, int h, std::mt19937& rng) {
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) {
                double s = std::sin(x * 0.013) * std::cos(y * 0.021) * 70 + std::sin((x + y) * 0.004) * 40 + 128;
                int n = static_cast<int>(rng() % 11) - 5;
                auto ch = [&](double v) { return static_cast<uint32_t>(std::clamp(v + n, 0.0, 255.0)); };
                Put(x, y, ch(s) | ch(s * 0.7 + 30) << 8 | ch(220 - s * 0.5) << 16);
            }
        }
    }

    Bytes pixels;
};

Frame MakeDesktop() {
    Frame f;
    std::mt19937 rng(2024);
    // Wallpaper: a flat colour with a soft vertical gradient band.
    for (int y = 0; y < kHeight; ++y) {
        uint32_t shade = 0x204060 + static_cast<uint32_t>(std::min(y, 400) / 40);
        for (int x = 0; x < kWidth; ++x) f.Put(x, y, shade);
    }
    f.Photo(1180, 80, 640, 420, rng);          // a picture viewer's photo
    f.Window(60, 60, 1000, 700, rng);          // an editor full of text
    f.Window(700, 560, 900, 420, rng);         // a second window on top
    f.Fill(0, kHeight - 40, kWidth, 40, 0x1F1F1F);  // task bar
    for (int i = 0; i < 12; ++i) f.Fill(8 + i * 48, kHeight - 36, 32, 32, 0x3A3A3A + i * 0x0B0703);
    f.Text(kWidth - 140, kHeight - 30, 130, 20, 0xFFFFFF, 0x1F1F1F, rng);
    return f;
}

// The frame's 64 x 64 tiles, each packed (width x 4 bytes a row).
std::vector<Bytes> CutTiles(const Frame& f) {
    std::vector<Bytes> tiles;
    for (int ty = 0; ty < kHeight; ty += kTile) {
        for (int tx = 0; tx < kWidth; tx += kTile) {
            int w = std::min(kTile, kWidth - tx), h = std::min(kTile, kHeight - ty);
            Bytes tile;
            tile.reserve(static_cast<size_t>(w) * h * 4);
            for (int y = ty; y < ty + h; ++y) {
                const uint8_t* row = &f.pixels[(static_cast<size_t>(y) * kWidth + tx) * 4];
                tile.insert(tile.end(), row, row + w * 4);
            }
            tiles.push_back(std::move(tile));
        }
    }
    return tiles;
}

const std::vector<Bytes>& DesktopTiles() {
    static const std::vector<Bytes> tiles = CutTiles(MakeDesktop());
    return tiles;
}

// One full 64 x 64 tile (16 KiB) of a kind, taken from the desktop.
const Bytes& SingleTile(const std::string& kind) {
    static const auto picks = [] {
        const auto& tiles = DesktopTiles();
        const int cols = kWidth / kTile;
        return std::vector<std::pair<std::string, Bytes>>{
            {"text", tiles[5 * cols + 4]},     // editor body
            {"chrome", tiles[1 * cols + 15]},  // title bar and toolbar
            {"flat", tiles[0 * cols + 0]},     // wallpaper
            {"photo", tiles[3 * cols + 22]},   // photo region
        };
    }();
    for (const auto& [name, tile] : picks) {
        if (name == kind) return tile;
    }
    return picks[0].second;
}

enum class Codec { Agent, Zlib1, Zlib6, Libdeflate6 };

class Compressor {
public:
    explicit Compressor(Codec c) : codec(c) {
        if (codec == Codec::Libdeflate6) deflater = libdeflate_alloc_compressor(6);
    }
    ~Compressor() {
        if (deflater) libdeflate_free_compressor(deflater);
    }
    size_t Compress(const Bytes& input) {
        switch (codec) {
            case Codec::Agent:
                return ksv::agent::ZlibCompress(input).size();
            case Codec::Zlib1:
            case Codec::Zlib6: {
                uLongf size = compressBound(input.size());
                scratch.resize(size);
                compress2(scratch.data(), &size, input.data(), input.size(), codec == Codec::Zlib1 ? 1 : 6);
                return size;
            }
            case Codec::Libdeflate6: {
                scratch.resize(libdeflate_zlib_compress_bound(deflater, input.size()));
                return libdeflate_zlib_compress(deflater, input.data(), input.size(), scratch.data(), scratch.size());
            }
        }
        return 0;
    }

private:
    Codec codec;
    libdeflate_compressor* deflater = nullptr;
    Bytes scratch;
};

void Report(benchmark::State& state, size_t inputBytes, size_t outputBytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inputBytes));
    state.counters["in_bytes"] = static_cast<double>(inputBytes);
    state.counters["out_bytes"] = static_cast<double>(outputBytes);
    state.counters["ratio"] = static_cast<double>(inputBytes) / static_cast<double>(std::max<size_t>(outputBytes, 1));
}

void BM_DesktopTiles(benchmark::State& state, Codec codec) {
    const auto& tiles = DesktopTiles();
    Compressor compressor(codec);
    size_t in = 0, out = 0;
    for (const Bytes& t : tiles) in += t.size();
    for (auto _ : state) {
        out = 0;
        for (const Bytes& t : tiles) out += compressor.Compress(t);
        benchmark::DoNotOptimize(out);
    }
    Report(state, in, out);
}

void BM_SingleTile(benchmark::State& state, Codec codec, const std::string& kind) {
    const Bytes& tile = SingleTile(kind);
    Compressor compressor(codec);
    size_t out = 0;
    for (auto _ : state) {
        out = compressor.Compress(tile);
        benchmark::DoNotOptimize(out);
    }
    Report(state, tile.size(), out);
}

// The whole frame as one input: long chains and many blocks.
void BM_WholeFrame(benchmark::State& state, Codec codec) {
    static const Bytes frame = MakeDesktop().pixels;
    Compressor compressor(codec);
    size_t out = 0;
    for (auto _ : state) {
        out = compressor.Compress(frame);
        benchmark::DoNotOptimize(out);
    }
    Report(state, frame.size(), out);
}

const std::pair<const char*, Codec> kCodecs[] = {
    {"agent", Codec::Agent}, {"zlib1", Codec::Zlib1}, {"zlib6", Codec::Zlib6}, {"libdeflate6", Codec::Libdeflate6}};

const bool kRegistered = [] {
    for (auto [name, codec] : kCodecs) {
        benchmark::RegisterBenchmark((std::string("DesktopTiles64/") + name).c_str(), BM_DesktopTiles, codec);
    }
    for (const char* kind : {"text", "chrome", "flat", "photo"}) {
        for (auto [name, codec] : kCodecs) {
            benchmark::RegisterBenchmark((std::string("Tile16K/") + kind + "/" + name).c_str(), BM_SingleTile, codec,
                                         std::string(kind));
        }
    }
    for (auto [name, codec] : kCodecs) {
        benchmark::RegisterBenchmark((std::string("WholeFrame/") + name).c_str(), BM_WholeFrame, codec);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
