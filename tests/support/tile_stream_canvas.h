// The viewer's picture, for tests: paints the tiles of the frames a
// TileStreamReader read onto a BGRA canvas the size of the stream, so that a
// test can compare what the viewer would show with what was captured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/tile_stream_reader.h"
#include "tiles/tile_image_codec.h"

namespace ksv::agent::testing {

class TileStreamCanvas {
public:
    // Photographic tiles are decoded with codec; without one they are
    // counted and left unpainted.
    explicit TileStreamCanvas(TileImageCodec* codec = nullptr) : codec_(codec) {}

    // Paints one frame; a keyframe starts a new, black picture of its size.
    // False, with Error set, when a tile does not decode or the first frame
    // is not a keyframe.
    bool Apply(const StreamFrame& frame);
    bool ApplyAll(const std::vector<StreamFrame>& frames);

    int Width() const { return width_; }
    int Height() const { return height_; }
    // Top-down BGRA, stride Width() x 4.
    const std::vector<uint8_t>& Pixels() const { return pixels_; }
    size_t UnpaintedTiles() const { return unpainted_; }
    const std::string& Error() const { return error_; }

private:
    bool Fail(std::string text);

    TileImageCodec* codec_;
    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> pixels_;
    size_t unpainted_ = 0;
    std::string error_;
};

}  // namespace ksv::agent::testing
