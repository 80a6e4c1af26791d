#include "bench/session/bench_viewer.h"

#include <cmath>

#include "session/control_message.h"
#include "transport/transport_frame.h"

namespace ksv::bench {

BenchViewer::BenchViewer(int rateKbps, int reportRttMs) : rateKbps_(rateKbps), reportRttMs_(reportRttMs) {}

BenchViewer::~BenchViewer() { Close(); }

bool BenchViewer::Connect(uint16_t port, const agent::SessionSecurity& security, std::string& error) {
    connection_ = agent::ConnectSession("127.0.0.1", port, security, error);
    if (!connection_) return false;
    start_ = Clock::now();
    connection_->Start([this](agent::Channel channel, std::vector<uint8_t>&& payload) {
        OnFrame(channel, std::move(payload));
    });
    reporter_ = std::thread(&BenchViewer::ReportLoop, this);
    return true;
}

void BenchViewer::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    if (reporter_.joinable()) reporter_.join();
    if (connection_) connection_->Close();
}

void BenchViewer::Throttle(size_t bytes) {
    if (rateKbps_ <= 0) return;
    // The link carries rateKbps: each frame takes its share of time, and
    // idle time is not saved up for later.
    const auto cost = std::chrono::nanoseconds(static_cast<int64_t>(bytes) * 8 * 1000000 / rateKbps_);
    nextRead_ = std::max(nextRead_, Clock::now()) + cost;
    std::this_thread::sleep_until(nextRead_);
}

void BenchViewer::OnFrame(agent::Channel channel, std::vector<uint8_t>&& payload) {
    Throttle(payload.size() + agent::kFrameHeaderSize);
    std::lock_guard<std::mutex> lock(mutex_);
    wireBytes_ += payload.size() + agent::kFrameHeaderSize;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start_);
    const size_t second = static_cast<size_t>(elapsed.count());
    if (perSecond_.size() <= second) perSecond_.resize(second + 1);
    perSecond_[second].second += payload.size() + agent::kFrameHeaderSize;
    if (channel == agent::Channel::Tiles) {
        reader_.Read(payload);
        const std::vector<agent::testing::StreamFrame>& frames = reader_.Frames();
        bool painted = false;
        while (applied_ < frames.size() && frames[applied_].Complete()) {
            canvas_.Apply(frames[applied_]);
            ++applied_;
            ++perSecond_[second].first;
            painted = true;
        }
        if (painted) CheckProbes();
    }
    changed_.notify_all();
}

void BenchViewer::CheckProbes() {
    const auto now = Clock::now();
    for (auto it = probes_.begin(); it != probes_.end();) {
        const bool inside = it->x < canvas_.Width() && it->y < canvas_.Height();
        const uint8_t* p =
            inside ? &canvas_.Pixels()[(static_cast<size_t>(it->y) * canvas_.Width() + it->x) * 4] : nullptr;
        if (p && (static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0]) == it->rgb) {
            latencies_.emplace_back(it->group, std::chrono::duration<double, std::milli>(now - it->drawn).count());
            it = probes_.erase(it);
        } else {
            ++it;
        }
    }
}

void BenchViewer::Watch(int x, int y, uint32_t rgb, Clock::time_point drawn, int group) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A newer probe at the same point replaces one that never showed.
    missed_ += static_cast<int>(std::erase_if(probes_, [&](const Probe& p) { return p.x == x && p.y == y; }));
    probes_.push_back({x, y, rgb, drawn, group});
}

std::vector<double> BenchViewer::Latencies(int group) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<double> values;
    for (const auto& [g, ms] : latencies_) {
        if (g == group) values.push_back(ms);
    }
    return values;
}

int BenchViewer::MissingProbes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return missed_ + static_cast<int>(probes_.size());
}

bool BenchViewer::WaitForFrames(size_t frames, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return applied_ >= frames; });
}

ViewerPicture BenchViewer::Picture() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {canvas_.Width(), canvas_.Height(), canvas_.Pixels()};
}

uint64_t BenchViewer::WireBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return wireBytes_;
}

std::pair<int, uint64_t> BenchViewer::BusiestSecond() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::pair<int, uint64_t> busiest{0, 0};
    for (const auto& second : perSecond_) {
        if (second.first > busiest.first) busiest = second;
    }
    return busiest;
}

size_t BenchViewer::Frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return applied_;
}

std::string BenchViewer::StreamError() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!reader_.Ok()) return reader_.Error();
    return canvas_.Error();
}

void BenchViewer::ReportLoop() {
    // One quality report a second with what arrived in that second.
    uint64_t lastBytes = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; })) {
        const uint64_t bytes = wireBytes_ - lastBytes;
        lastBytes = wireBytes_;
        lock.unlock();
        agent::ControlMessage report;
        report.t = static_cast<int32_t>(agent::ControlMessageType::QualityReport);
        report.kbps = static_cast<int32_t>(std::ceil(static_cast<double>(bytes) * 8.0 / 1000.0));
        report.lossPermille = 0;
        report.rttMs = reportRttMs_;
        const std::string text = agent::SerializeControlMessage(report);
        connection_->Send(agent::Channel::Control,
                          std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        lock.lock();
    }
}

}  // namespace ksv::bench
