#include "app/selftest_command.h"

#include <webp/encode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture/desktop_attachment.h"
#include "capture/dxgi_screen_capturer.h"
#include "capture/gdi_screen_capturer.h"
#include "capture/monitors.h"
#include "capture/screen_capturer.h"
#include "capture/stream_size.h"
#include "common/quality_preset.h"
#include "platform/clock.h"
#include "platform/display_server.h"
#include "tiles/adler32.h"
#include "tiles/inflate.h"
#include "tiles/palette_tile.h"
#include "tiles/tile_encoder.h"
#include "tiles/tile_options.h"
#include "tiles/wic_image_codec.h"

namespace ksv::agent {
namespace {

constexpr int kCaptureAttempts = 50;
constexpr auto kCapturePause = std::chrono::milliseconds(20);
constexpr int kProbeTile = 64;
constexpr int kProbeQuality = 80;

// The defaults that serve uses, with the command line's strips.
TileOptions SelftestTileOptions(int32_t strips) {
    TileOptions options;
    options.tileSize = 64;
    options.strips = strips;
    options.paletteColors = 256;
    options.tileQ = 90;
    options.coarseEnabled = true;
    options.coarseQuality = 30;
    options.coarseFraction = 0.5;
    options.coarseMinTiles = 6;
    options.refineMaxTiles = 2;
    options.losslessBudget = 3;
    options.refineBudget = 8;
    options.probeCooldown = 60;
    options.webpHintFactor = 3;
    options.probeRowStep = 8;
    options.probeEstimateFactor = 4;
    return options;
}

// The 64 x 64 tile around the frame's centre. A frame smaller than a tile
// gives what exists, the rest black, so the codecs still see a whole tile.
std::vector<uint8_t> CentreTile(const CapturedFrame& frame) {
    std::vector<uint8_t> tile(size_t{kProbeTile} * kProbeTile * 4, 0);
    const int left = std::max(frame.width / 2 - kProbeTile / 2, 0);
    const int top = std::max(frame.height / 2 - kProbeTile / 2, 0);
    const int columns = std::min(kProbeTile, frame.width - left);
    const int rows = std::min(kProbeTile, frame.height - top);
    for (int r = 0; r < rows; ++r) {
        const size_t source = (size_t(top + r) * size_t(frame.width) + size_t(left)) * 4;
        std::memcpy(tile.data() + size_t(r) * kProbeTile * 4, frame.pixels + source, size_t(columns) * 4);
    }
    return tile;
}

// A zlib tile decodes when its header is a plain DEFLATE stream without a
// preset dictionary, its data inflates and its checksum matches.
bool DecodeZlibTile(const std::vector<uint8_t>& payload, std::vector<uint8_t>& pixels) {
    if (payload.size() < 6) return false;
    const unsigned cmf = payload[0];
    const unsigned flg = payload[1];
    if ((cmf & 0x0F) != 8 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20) != 0) return false;
    std::span<const uint8_t> data(payload.data() + 2, payload.size() - 6);
    if (!InflateRaw(data, pixels, 0, 0x10000000)) return false;
    const uint8_t* trailer = payload.data() + payload.size() - 4;
    const uint32_t expected = (uint32_t(trailer[0]) << 24) | (uint32_t(trailer[1]) << 16) |
                              (uint32_t(trailer[2]) << 8) | uint32_t(trailer[3]);
    return Adler32(pixels) == expected;
}

bool MatchesFrame(const EncodedTile& tile, const std::vector<uint8_t>& decoded, const CapturedFrame& frame) {
    const size_t rowBytes = size_t(tile.width) * 4;
    if (decoded.size() < rowBytes * size_t(tile.height)) return false;
    for (int r = 0; r < tile.height; ++r) {
        const size_t source = (size_t(tile.y + r) * size_t(frame.width) + size_t(tile.x)) * 4;
        if (std::memcmp(frame.pixels + source, decoded.data() + size_t(r) * rowBytes, rowBytes) != 0) return false;
    }
    return true;
}

void CompareCodecs(WicImageCodec& codec, const std::vector<uint8_t>& tile) {
    const std::vector<uint8_t> jpeg = codec.EncodeJpeg(tile, kProbeTile, kProbeTile, kProbeQuality);
    std::vector<uint8_t> webp;
    uint8_t* output = nullptr;
    const size_t webpSize =
        WebPEncodeBGRA(tile.data(), kProbeTile, kProbeTile, kProbeTile * 4, float(kProbeQuality), &output);
    if (webpSize != 0 && output) webp.assign(output, output + webpSize);
    if (output) WebPFree(output);

    if (webp.empty() || jpeg.empty()) {
        std::printf("webp codec  : unavailable (photographic tiles fall back to JPEG)\n");
        return;
    }
    std::printf("webp codec  : libwebp, %zu B vs JPEG %zu B at q80 (%.0f%% smaller)\n", webp.size(), jpeg.size(),
                (1.0 - double(webp.size()) / double(jpeg.size())) * 100.0);
    std::vector<uint8_t> decoded;
    const bool roundTrips = codec.Decode(webp, kProbeTile, kProbeTile, decoded) && decoded.size() == tile.size();
    std::printf("webp decode : %s\n", roundTrips ? "round-trips" : "FAILED");
}

}  // namespace

int SelftestCommand(int32_t monitor, int32_t strips) {
    std::string error;
    std::string displayError;
    const bool displayReachable = platform::DisplayServerReachable(displayError);
    AttachToInputDesktop();

    const char* backend = "DXGI Desktop Duplication";
    std::unique_ptr<ScreenCapturer> capturer = CreateDxgiCapturer(monitor, error);
    if (!capturer) {
        std::printf("DXGI unavailable (%s); using the GDI fallback\n", error.c_str());
        capturer = CreateGdiCapturer(monitor, error);
        backend = "GDI BitBlt";
    }
    if (!capturer) {
        // Without a display server to reach, that is the reason, plainer than
        // what the capturers make of it; one line either way.
        std::fprintf(stderr, "no capturer available: %s\n", displayReachable ? error.c_str() : displayError.c_str());
        DetachFromInputDesktop();
        return 1;
    }
    std::printf("backend     : %s\n", backend);
    std::printf("monitors    : %d\n", MonitorCount());
    std::printf("geometry    : %dx%d at (%d,%d)\n", capturer->Width(), capturer->Height(), capturer->Left(),
                capturer->Top());

    CapturedFrame frame;
    bool haveFrame = false;
    for (int attempt = 0; attempt < kCaptureAttempts; ++attempt) {
        CapturedFrame attemptFrame;
        if (capturer->Capture(attemptFrame) && attemptFrame.size != 0) {
            frame = attemptFrame;
            haveFrame = true;
            if (!attemptFrame.unchanged) break;
        }
        platform::SleepFor(kCapturePause);
    }
    if (!haveFrame) {
        std::fprintf(stderr, "capture produced no frame\n");
        DetachFromInputDesktop();
        return 1;
    }

    WicImageCodec codec;
    std::printf("jpeg codec  : %s\n", codec.HasFactory() ? "WIC" : "unavailable (lossless only)");
    CompareCodecs(codec, CentreTile(frame));

    TileEncoder encoder(frame.width, frame.height, codec.HasFactory() ? &codec : nullptr,
                        SelftestTileOptions(strips));
    const TileGrid& grid = encoder.Grid();
    std::printf("grid        : %d tiles (%dx%d each)\n", grid.cols * grid.rows, grid.tileWidth, grid.tileHeight);

    const std::span<const uint8_t> pixels(frame.pixels, frame.size);
    const auto started = platform::SteadyNow();
    const EncodedFrame keyframe = encoder.EncodeFrame(pixels);
    const auto finished = platform::SteadyNow();
    const double milliseconds =
        double(std::chrono::duration_cast<std::chrono::nanoseconds>(finished - started).count()) / 1000000.0;
    const int64_t rawBytes = int64_t{frame.width} * int64_t{frame.height} * 4;
    std::printf("keyframe    : %d/%d tiles, %lld bytes in %.2f ms (%.1fx smaller than raw)\n", keyframe.tileCount,
                keyframe.gridTiles, static_cast<long long>(keyframe.bytes), milliseconds,
                keyframe.bytes > 0 ? double(rawBytes) / double(keyframe.bytes) : 0.0);
    std::printf("lossless    : %d of %d tiles sent as perfect pixels\n", keyframe.losslessTiles, keyframe.tileCount);

    const EncodedFrame still = encoder.EncodeFrame(pixels);
    std::printf("static frame: %d tiles, %lld bytes %s\n", still.tileCount, static_cast<long long>(still.bytes),
                still.bytes == 0 ? "(correct)" : "(WRONG: a static screen must cost nothing)");

    int decoded = 0;
    int exact = 0;
    for (const EncodedTile& tile : keyframe.tiles) {
        std::vector<uint8_t> tilePixels;
        bool ok = false;
        switch (tile.kind) {
            case TileKind::Palette:
                ok = DecodePaletteTile(tile.payload, tile.width, tile.height, tilePixels);
                break;
            case TileKind::Zlib:
                ok = DecodeZlibTile(tile.payload, tilePixels);
                break;
            case TileKind::Jpeg:
            case TileKind::Webp:
                ok = codec.Decode(tile.payload, tile.width, tile.height, tilePixels);
                break;
        }
        if (!ok) continue;
        ++decoded;
        const bool lossless = tile.kind == TileKind::Palette || tile.kind == TileKind::Zlib;
        if (lossless && MatchesFrame(tile, tilePixels, frame)) ++exact;
    }
    std::printf("decode      : %d/%d tiles decoded, %d lossless tiles exact\n", decoded, keyframe.tileCount, exact);

    for (QualityPreset preset : {QualityPreset::High, QualityPreset::Balanced, QualityPreset::DataSaver}) {
        const StreamSize size = ComputeStreamSize(frame.width, frame.height, 1920, 1080, preset);
        std::printf("preset %-10s: streams %dx%d (%.0f%% of the pixels)\n", QualityPresetName(preset), size.width,
                    size.height,
                    double(size.width) * 100.0 * double(size.height) / (double(frame.height) * double(frame.width)));
    }

    DetachFromInputDesktop();

    const bool passed = still.bytes == 0 && decoded == keyframe.tileCount && keyframe.bytes > 0;
    std::printf("\n%s\n", passed ? "SELFTEST OK" : "SELFTEST FAILED");
    return passed ? 0 : 1;
}

}  // namespace ksv::agent
