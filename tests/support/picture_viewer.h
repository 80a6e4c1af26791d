// A viewer for tests that rebuilds the picture from a live tile stream: it
// reads every tile-channel message as it arrives (on any thread), paints each
// frame onto its canvas once all of the frame's tiles are in, and keeps the
// control messages it was sent. Tests wait on it for the picture to show
// what they expect and compare it with the screen pixel by pixel.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "tests/support/tile_stream_canvas.h"
#include "tests/support/tile_stream_reader.h"
#include "tiles/tile_image_codec.h"
#include "transport/transport_frame.h"

namespace ksv::agent {
class Connection;
}

namespace ksv::agent::testing {

class PictureViewer {
public:
    // Photographic tiles are decoded with codec; without one they stay
    // unpainted (and are counted by the canvas).
    explicit PictureViewer(TileImageCodec* codec = nullptr) : canvas_(codec) {}

    // One message as the connection delivered it.
    void Receive(Channel channel, std::span<const uint8_t> payload);

    // Waits (real time) until predicate holds over the viewer; false on
    // time-out. The read-outs below are for the predicate, or for after the
    // stream has stopped.
    bool WaitFor(const std::function<bool(const PictureViewer&)>& predicate,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));

    int Width() const { return canvas_.Width(); }
    int Height() const { return canvas_.Height(); }
    // Top-down BGRA, stride Width() x 4.
    const std::vector<uint8_t>& Pixels() const { return canvas_.Pixels(); }
    size_t FramesPainted() const { return painted_; }
    size_t KeyframesPainted() const { return keyframes_; }
    const TileStreamReader& Stream() const { return reader_; }
    const std::vector<std::string>& ControlMessages() const { return control_; }
    // The first broken rule of the stream or the first tile that did not
    // paint; empty while all is well.
    std::string Error() const;

private:
    void PaintCompleteFrames();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    TileStreamReader reader_;
    TileStreamCanvas canvas_;
    size_t painted_ = 0;
    size_t keyframes_ = 0;
    std::vector<std::string> control_;
};

// How far two BGRA pictures of the same size lie apart, alpha left out.
struct PictureDifference {
    size_t pixels = 0;  // pixels that differ at all
    int maxError = 0;   // the largest difference of one channel
};
PictureDifference ComparePictures(std::span<const uint8_t> a, std::span<const uint8_t> b);

// Connects to a `serve --insecure-plaintext` agent on 127.0.0.1:port,
// retrying until it listens or the time runs out, and starts the connection
// with viewer as its frame handler. Null when no connection was made.
std::unique_ptr<Connection> ConnectPictureViewer(uint16_t port, PictureViewer& viewer,
                                                 std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace ksv::agent::testing
