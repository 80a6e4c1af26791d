// The benchmark's viewer: connects to the agent over loopback, reads the
// stream no faster than a chosen link rate (a token bucket of zero depth in
// front of its reader, so the agent meets a link of that rate), rebuilds the
// picture from the tiles, reports its receive rate once a second like a
// viewer does, and times how long a drawn change takes to show in its
// picture.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/tile_stream_canvas.h"
#include "tests/support/tile_stream_reader.h"
#include "tiles/wic_image_codec.h"
#include "transport/connection.h"
#include "transport/session_setup.h"

namespace ksv::bench {

using Clock = std::chrono::steady_clock;

struct ViewerPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgra;
};

class BenchViewer {
public:
    // rateKbps 0: read as fast as the viewer can.
    BenchViewer(int rateKbps, int reportRttMs);
    ~BenchViewer();
    BenchViewer(const BenchViewer&) = delete;
    BenchViewer& operator=(const BenchViewer&) = delete;

    bool Connect(uint16_t port, const agent::SessionSecurity& security, std::string& error);
    void Close();

    // The picture shows colour (0xRRGGBB) at (x, y) from now on: time it.
    void Watch(int x, int y, uint32_t rgb, Clock::time_point drawn, int group);
    // Milliseconds from drawing to showing, per group. A probe that had not
    // shown when the next one was drawn, or by the end, is missing.
    std::vector<double> Latencies(int group) const;
    int MissingProbes() const;

    bool WaitForFrames(size_t frames, std::chrono::milliseconds timeout);
    ViewerPicture Picture() const;
    uint64_t WireBytes() const;
    size_t Frames() const;
    // The second of the session with the most frames painted: its frames
    // and its bytes.
    std::pair<int, uint64_t> BusiestSecond() const;
    std::string StreamError() const;

private:
    struct Probe {
        int x, y;
        uint32_t rgb;
        Clock::time_point drawn;
        int group;
    };

    void OnFrame(agent::Channel channel, std::vector<uint8_t>&& payload);
    void Throttle(size_t bytes);
    void CheckProbes();
    void ReportLoop();

    const int rateKbps_;
    const int reportRttMs_;
    std::unique_ptr<agent::Connection> connection_;
    agent::WicImageCodec codec_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    agent::testing::TileStreamReader reader_;
    agent::testing::TileStreamCanvas canvas_{&codec_};
    size_t applied_ = 0;
    uint64_t wireBytes_ = 0;
    // Frames and bytes per second of the session, from Connect on.
    Clock::time_point start_ = Clock::now();
    std::vector<std::pair<int, uint64_t>> perSecond_;
    std::vector<Probe> probes_;
    int missed_ = 0;
    std::vector<std::pair<int, double>> latencies_;
    Clock::time_point nextRead_ = Clock::now();

    bool stopping_ = false;
    std::condition_variable stop_;
    std::thread reporter_;
};

}  // namespace ksv::bench
