// Compression speed and size of the agent's zlib writer beside the system
// zlib (levels 1 and 6) and libdeflate (level 6), in the same run, on what
// the tile encoder feeds it. A deterministic desktop of 1920 x 1080 (text in
// three fonts, window chrome with gradient title bars, a wallpaper gradient,
// a photograph) is cut into 64 x 64 tiles and sorted as the encoder sorts
// them: the palette records of tiles with at most 256 colours (most tiles of
// a desktop) and the raw pixels of the others. Plus every tile raw, single
// 16 KiB tiles of each kind, and the whole frame as one input.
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
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <unordered_map>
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

    // How a font's glyphs are drawn: a size, and its edges crisp, smoothed
    // with grey levels, or with the colour fringes of sub-pixel rendering.
    struct Font {
        int width, height, advance, lineHeight;
        enum class Edges { Crisp, Grey, Subpixel } edges;
        uint32_t seed;
    };
    static constexpr Font kMenuFont{5, 8, 6, 12, Font::Edges::Crisp, 11};
    static constexpr Font kBodyFont{7, 11, 8, 16, Font::Edges::Grey, 3};
    static constexpr Font kCodeFont{8, 14, 9, 19, Font::Edges::Subpixel, 5};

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
    void Window(int x0, int y0, int w, int h, std::mt19937& rng, const Font& font = kBodyFont) {
        Fill(x0 - 1, y0 - 1, w + 2, h + 2, 0x707070);
        // A title bar shaded from left to right.
        for (int x = 0; x < w; ++x) {
            const uint32_t shade = static_cast<uint32_t>(0x40 + x * 0x50 / w);
            Fill(x0 + x, y0, 1, 30, shade << 16 | (shade + 0x30) << 8 | 0xC0);
        }
        Text(x0 + 8, y0 + 10, w / 3, 12, 0xFFFFFF, 0x2B579A, rng, kMenuFont);
        for (int b = 0; b < 3; ++b) Fill(x0 + w - 46 * (b + 1), y0, 46, 30, b == 0 ? 0xC42B1C : 0x3C6EB4);
        Fill(x0, y0 + 30, w, 28, 0xF3F3F3);  // toolbar
        for (int i = 0; i < 8; ++i) Fill(x0 + 8 + i * 30, y0 + 34, 22, 20, 0xC8C8C8 + i * 0x030303);
        Fill(x0, y0 + 58, w, h - 58, 0xFFFFFF);
        Text(x0 + 12, y0 + 66, w - 40, h - 70, 0x1E1E1E, 0xFFFFFF, rng, font);
        Fill(x0 + w - 16, y0 + 58, 16, h - 58, 0xE6E6E6);  // scroll bar
        Fill(x0 + w - 13, y0 + 90, 10, 80, 0xA0A0A0);
    }

    // Lines of glyphs of a made-up font, in words.
    void Text(int x0, int y0, int w, int h, uint32_t ink, uint32_t paper, std::mt19937& rng,
              const Font& font = kBodyFont) {
        std::vector<std::vector<uint16_t>> glyphs(64);
        std::mt19937 shapes(font.seed);
        for (auto& glyph : glyphs) {
            glyph.resize(static_cast<size_t>(font.height));
            for (uint16_t& row : glyph) row = static_cast<uint16_t>(shapes() & ((1u << font.width) - 1));
            glyph.front() = glyph.back() = 0;
        }
        const auto mix = [](uint32_t a, uint32_t b, int share) {  // share of a in 1/4
            uint32_t out = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                const uint32_t ca = a >> shift & 0xFF, cb = b >> shift & 0xFF;
                out |= ((ca * share + cb * (4 - share)) / 4) << shift;
            }
            return out;
        };
        for (int line = y0; line + font.height <= y0 + h; line += font.lineHeight) {
            int x = x0;
            int lineEnd = x0 + static_cast<int>(w * (0.4 + (rng() % 60) / 100.0));
            while (x + font.advance <= lineEnd) {
                int word = 2 + static_cast<int>(rng() % 8);
                for (int i = 0; i < word && x + font.advance <= lineEnd; ++i, x += font.advance) {
                    const auto& glyph = glyphs[rng() % glyphs.size()];
                    for (int r = 0; r < font.height; ++r) {
                        for (int b = 0; b < font.width; ++b) {
                            const bool on = glyph[static_cast<size_t>(r)] >> b & 1;
                            const bool left = b > 0 && (glyph[static_cast<size_t>(r)] >> (b - 1) & 1);
                            const bool right = b + 1 < font.width && (glyph[static_cast<size_t>(r)] >> (b + 1) & 1);
                            if (on) {
                                Put(x + b, line + r, ink);
                            } else if (font.edges == Font::Edges::Grey && left) {
                                Put(x + b, line + r, mix(ink, paper, 2));
                            } else if (font.edges == Font::Edges::Subpixel && (left || right)) {
                                // Reddish on one side of a stem, bluish on the other.
                                const uint32_t fringe = left ? (mix(ink, paper, 1) & 0x00FFFF) | (paper & 0xFF0000)
                                                             : (mix(ink, paper, 3) & 0xFFFF00) | (paper & 0x0000FF);
                                Put(x + b, line + r, fringe);
                            }
                        }
                    }
                }
                x += font.advance - 2;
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
    f.Photo(1180, 80, 640, 420, rng);                       // a picture viewer's photo
    f.Window(60, 60, 1000, 700, rng, Frame::kCodeFont);     // an editor full of code
    f.Window(700, 560, 900, 420, rng, Frame::kBodyFont);    // a document on top
    f.Window(1240, 540, 560, 300, rng, Frame::kMenuFont);   // a small dialog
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

// The record that a palette tile compresses: the colour count (uint16
// little-endian), the colours in order of first appearance (B, G, R, A) and
// one index byte per pixel. Empty for a tile of more than 256 colours.
Bytes PaletteRecord(const Bytes& tile) {
    std::unordered_map<uint32_t, uint8_t> index;
    Bytes palette, indices;
    indices.reserve(tile.size() / 4);
    for (size_t at = 0; at + 4 <= tile.size(); at += 4) {
        uint32_t pixel;
        std::memcpy(&pixel, &tile[at], 4);
        auto found = index.find(pixel);
        if (found == index.end()) {
            if (index.size() == 256) return {};
            found = index.emplace(pixel, static_cast<uint8_t>(index.size())).first;
            palette.insert(palette.end(), &tile[at], &tile[at] + 4);
        }
        indices.push_back(found->second);
    }
    Bytes record = {static_cast<uint8_t>(index.size() & 0xFF), static_cast<uint8_t>(index.size() >> 8)};
    record.insert(record.end(), palette.begin(), palette.end());
    record.insert(record.end(), indices.begin(), indices.end());
    return record;
}

// What the encoder compresses for the desktop's tiles: palette records, and
// the raw pixels of the tiles with too many colours for a palette.
struct EncoderInputs {
    std::vector<Bytes> paletteRecords;
    std::vector<Bytes> rawTiles;
};

const EncoderInputs& DesktopEncoderInputs() {
    static const EncoderInputs inputs = [] {
        EncoderInputs sorted;
        for (const Bytes& tile : DesktopTiles()) {
            Bytes record = PaletteRecord(tile);
            if (record.empty()) {
                sorted.rawTiles.push_back(tile);
            } else {
                sorted.paletteRecords.push_back(std::move(record));
            }
        }
        return sorted;
    }();
    return inputs;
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

void CompressAll(benchmark::State& state, const std::vector<Bytes>& tiles, Codec codec) {
    Compressor compressor(codec);
    size_t in = 0, out = 0;
    for (const Bytes& t : tiles) in += t.size();
    for (auto _ : state) {
        out = 0;
        for (const Bytes& t : tiles) out += compressor.Compress(t);
        benchmark::DoNotOptimize(out);
    }
    Report(state, in, out);
    state.counters["inputs"] = static_cast<double>(tiles.size());
}

void BM_DesktopTiles(benchmark::State& state, Codec codec) { CompressAll(state, DesktopTiles(), codec); }
void BM_PaletteRecords(benchmark::State& state, Codec codec) {
    CompressAll(state, DesktopEncoderInputs().paletteRecords, codec);
}
void BM_RawTiles(benchmark::State& state, Codec codec) { CompressAll(state, DesktopEncoderInputs().rawTiles, codec); }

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
        benchmark::RegisterBenchmark((std::string("PaletteRecords/") + name).c_str(), BM_PaletteRecords, codec);
    }
    for (auto [name, codec] : kCodecs) {
        benchmark::RegisterBenchmark((std::string("RawTiles/") + name).c_str(), BM_RawTiles, codec);
    }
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
