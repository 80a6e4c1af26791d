#include "tests/support/tile_stream_canvas.h"

#include <cstring>

#include "tiles/inflate.h"
#include "tiles/palette_tile.h"

namespace ksv::agent::testing {

bool TileStreamCanvas::Fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    return false;
}

bool TileStreamCanvas::ApplyAll(const std::vector<StreamFrame>& frames) {
    for (const StreamFrame& frame : frames) {
        if (!Apply(frame)) return false;
    }
    return true;
}

bool TileStreamCanvas::Apply(const StreamFrame& frame) {
    if (!error_.empty()) return false;
    if (frame.keyframe) {
        width_ = frame.width;
        height_ = frame.height;
        pixels_.assign(static_cast<size_t>(width_) * height_ * 4, 0);
    } else if (pixels_.empty()) {
        return Fail("a frame before the first keyframe");
    } else if (frame.width != width_ || frame.height != height_) {
        return Fail("the stream size changed without a keyframe");
    }

    std::vector<uint8_t> bgra;
    for (const StreamTile& tile : frame.tiles) {
        const std::string name = "tile " + std::to_string(tile.index) + " of frame " + std::to_string(frame.sequence);
        if (tile.x < 0 || tile.y < 0 || tile.width < 1 || tile.height < 1 || tile.x + tile.width > width_ ||
            tile.y + tile.height > height_) {
            return Fail(name + " lies outside the picture");
        }
        const size_t tileBytes = static_cast<size_t>(tile.width) * tile.height * 4;
        bool decoded = false;
        switch (tile.kind) {
            case 1: decoded = DecodePaletteTile(tile.payload, tile.width, tile.height, bgra); break;
            case 2: decoded = ZlibDecompress(tile.payload, bgra, tileBytes); break;
            case 3:
            case 4:
                if (codec_ == nullptr) {
                    ++unpainted_;
                    continue;
                }
                decoded = codec_->Decode(tile.payload, tile.width, tile.height, bgra);
                break;
            default: return Fail(name + ": kind " + std::to_string(tile.kind));
        }
        if (!decoded) return Fail(name + " does not decode");
        if (bgra.size() != tileBytes) return Fail(name + " decodes to " + std::to_string(bgra.size()) + " bytes");
        const size_t rowBytes = static_cast<size_t>(tile.width) * 4;
        for (int row = 0; row < tile.height; ++row) {
            std::memcpy(&pixels_[(static_cast<size_t>(tile.y + row) * width_ + tile.x) * 4], &bgra[row * rowBytes],
                        rowBytes);
        }
    }
    return true;
}

}  // namespace ksv::agent::testing
