#include "tests/support/capture_loop_harness.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "capture/shared_screen_capturer.h"

namespace ksv::agent::testing {

std::vector<uint8_t> RenderPicture(const ScreenPicture& picture, int32_t width, int32_t height) {
    std::vector<uint8_t> bgra(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t argb = picture(x, y);
            std::memcpy(&bgra[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4],
                        &argb, 4);
        }
    }
    return bgra;
}

// Simulated time that only the capture thread moves.
class CaptureLoopHarness::Clock final : public platform::Clock {
public:
    explicit Clock(CaptureLoopHarness& stage) : stage_(stage) { platform::InstallClock(this); }
    ~Clock() override { platform::InstallClock(nullptr); }

    uint64_t TickCount64() override { return kTickBase + static_cast<uint64_t>(stage_.Now()); }
    std::chrono::steady_clock::time_point SteadyNow() override {
        return std::chrono::steady_clock::time_point(std::chrono::hours(1) + std::chrono::milliseconds(stage_.Now()));
    }
    void SleepFor(std::chrono::milliseconds duration) override {
        if (std::this_thread::get_id() == captureThread.load()) {
            stage_.SleepOnCaptureThread(duration.count());
            return;
        }
        // Pollers on other threads only wait a little, without moving time.
        std::this_thread::sleep_for(std::min(duration, std::chrono::milliseconds(10)));
    }

    // The thread that runs the capture loop, known from its first capture.
    std::atomic<std::thread::id> captureThread{};

private:
    // Far from 0, which the sender reads as "never".
    static constexpr uint64_t kTickBase = 1000000;
    CaptureLoopHarness& stage_;
};

class CaptureLoopHarness::ScriptedCapturer final : public ScreenCapturer {
public:
    explicit ScriptedCapturer(CaptureLoopHarness& stage) : stage_(stage) {}

    int Left() override { return 0; }
    int Top() override { return 0; }
    int Width() override { return stage_.width_; }
    int Height() override { return stage_.height_; }
    int MonitorIndex() override { return 0; }
    bool IsDesktopDuplication() override { return true; }
    void SetShowCursor(bool) override {}

    bool Capture(CapturedFrame& frame) override {
        stage_.clock_->captureThread.store(std::this_thread::get_id());
        int64_t duration = 0;
        bool changed = false;
        {
            std::lock_guard<std::mutex> lock(stage_.mutex_);
            const int64_t now = stage_.now_;
            stage_.captureTimes_.push_back(now);
            if (std::any_of(stage_.failures_.begin(), stage_.failures_.end(),
                            [&](const auto& run) { return now >= run.first && now < run.second; })) {
                return false;
            }
            size_t shown = 0;
            while (shown + 1 < stage_.shown_.size() && stage_.shown_[shown + 1].at <= now) ++shown;
            changed = shown != shownIndex_ || pixels_.empty() ||
                      std::any_of(stage_.notices_.begin(), stage_.notices_.end(),
                                  [&](int64_t at) { return at > lastCapture_ && at <= now; });
            if (shown != shownIndex_ || pixels_.empty()) {
                pixels_ = RenderPicture(stage_.shown_[shown].picture, stage_.width_, stage_.height_);
                shownIndex_ = shown;
            }
            lastCapture_ = now;
            duration = ValueAt(stage_.captureDurations_, now);
        }
        if (duration > 0) stage_.Advance(duration);
        frame.width = stage_.width_;
        frame.height = stage_.height_;
        frame.pixels = pixels_.data();
        frame.size = pixels_.size();
        frame.unchanged = !changed;
        return true;
    }

private:
    CaptureLoopHarness& stage_;
    std::vector<uint8_t> pixels_;
    size_t shownIndex_ = 0;
    int64_t lastCapture_ = -1;
};

uint32_t Blocks(int32_t x, int32_t y) { return (x / 16 + y / 16) % 2 ? 0xFF2040A0u : 0xFFE0C020u; }

CaptureLoopHarness::CaptureLoopHarness(int32_t width, int32_t height, ScreenPicture picture, SessionOptions options)
    : width_(width), height_(height), clock_(std::make_unique<Clock>(*this)) {
    shown_.push_back({0, std::move(picture)});
    captureDurations_.push_back({0, 0});
    linkHolds_.push_back({0, 0});
    machine_.SetMonitors({{0, 0, width, height}});
    // The loop opens the same monitor and so shares this scripted capturer.
    capturerHandle_ = SharedScreenCapturer::Open(
        options.monitor, [this](int) -> std::unique_ptr<ScreenCapturer> { return std::make_unique<ScriptedCapturer>(*this); });
    // Open but never started: the stage drains the queues itself.
    connection_ = std::make_unique<Connection>();
    connection_->open = true;
    session_ = std::make_unique<AgentSession>(connection_.get(), options);
}

CaptureLoopHarness::~CaptureLoopHarness() { Finish(); }

void CaptureLoopHarness::ShowAt(int64_t atMs, ScreenPicture picture) {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.push_back({atMs, std::move(picture)});
    std::stable_sort(shown_.begin(), shown_.end(), [](const Shown& a, const Shown& b) { return a.at < b.at; });
}

void CaptureLoopHarness::NoticeAt(int64_t atMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    notices_.push_back(atMs);
}

void CaptureLoopHarness::CaptureTakesFrom(int64_t atMs, int64_t durationMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    captureDurations_.push_back({atMs, durationMs});
}

void CaptureLoopHarness::CaptureFailsBetween(int64_t fromMs, int64_t toMs, bool desktopFails) {
    machine_.duplication().SetDeviceCreationFails(true);
    machine_.surfaces().SetSurfaceCreationFails(true);
    if (desktopFails) machine_.desktops().SetOpenFails(true);
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.emplace_back(fromMs, toMs);
}

void CaptureLoopHarness::LinkHoldsFrom(int64_t atMs, int64_t holdMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    linkHolds_.push_back({atMs, holdMs});
}

void CaptureLoopHarness::ControlAt(int64_t atMs, const ControlMessage& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    controls_.emplace_back(atMs, message);
    std::stable_sort(controls_.begin() + static_cast<std::ptrdiff_t>(controlsDone_), controls_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

int64_t CaptureLoopHarness::ValueAt(const std::vector<Step>& steps, int64_t now) {
    int64_t value = 0;
    int64_t latest = INT64_MIN;
    for (const Step& step : steps) {
        if (step.at <= now && step.at >= latest) {
            latest = step.at;
            value = step.value;
        }
    }
    return value;
}

int64_t CaptureLoopHarness::Now() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
}

void CaptureLoopHarness::Start() { session_->Start(); }

bool CaptureLoopHarness::RunUntil(int64_t atMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    target_ = atMs;
    parked_ = false;
    changed_.notify_all();
    return changed_.wait_for(lock, std::chrono::minutes(1), [this] { return parked_ || finished_; }) && parked_;
}

void CaptureLoopHarness::Finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (finished_) return;
        finished_ = true;
        freeRunning_ = true;
    }
    changed_.notify_all();
    session_->Stop();
    session_.reset();
    connection_->Close();
    capturerHandle_.reset();
}

void CaptureLoopHarness::SleepOnCaptureThread(int64_t durationMs) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!freeRunning_ && now_ + durationMs > target_) {
            parked_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return freeRunning_ || now_ + durationMs <= target_; });
            parked_ = false;
        }
    }
    Advance(durationMs);
}

void CaptureLoopHarness::Advance(int64_t durationMs) {
    std::vector<ControlMessage> due;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Whatever was queued since time last moved was queued now.
        {
            std::lock_guard<std::mutex> queues(connection_->mutex);
            const size_t queued = connection_->queues[static_cast<size_t>(Channel::Tiles)].messages.size();
            while (queuedAt_.size() < queued) queuedAt_.push_back(now_);
            // Nothing reads the other channels.
            for (size_t channel = 0; channel < connection_->queues.size(); ++channel) {
                if (channel == static_cast<size_t>(Channel::Tiles)) continue;
                ChannelQueue& queue = connection_->queues[channel];
                queue.messages.clear();
                queue.queuedBytes = 0;
            }
        }
        if (durationMs > 0) now_ += durationMs;
        ReleaseDueLocked(now_);
        while (controlsDone_ < controls_.size() && controls_[controlsDone_].first <= now_) {
            due.push_back(controls_[controlsDone_].second);
            ++controlsDone_;
        }
    }
    // Handled as the reader thread would, outside the stage's lock.
    for (const ControlMessage& message : due) {
        const std::string text = SerializeControlMessage(message);
        session_->OnControlMessage(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }
}

void CaptureLoopHarness::ReleaseDueLocked(int64_t now) {
    ChannelQueue& queue = connection_->queues[static_cast<size_t>(Channel::Tiles)];
    for (;;) {
        std::vector<uint8_t> message;
        int64_t queuedAt = 0;
        {
            std::lock_guard<std::mutex> queues(connection_->mutex);
            if (queue.messages.empty()) return;
            queuedAt = queuedAt_.front();
            if (queuedAt + ValueAt(linkHolds_, queuedAt) > now) return;
            message = std::move(queue.messages.front());
            queue.messages.pop_front();
            queue.queuedBytes -= message.size();
            queue.sentBytes += message.size();
            queuedAt_.erase(queuedAt_.begin());
        }
        const size_t frames = reader_.Frames().size();
        const size_t heartbeats = reader_.Heartbeats().size();
        reader_.Read(message);
        if (reader_.Frames().size() > frames) frameTimes_.push_back(queuedAt);
        if (reader_.Heartbeats().size() > heartbeats) heartbeatTimes_.push_back(queuedAt);
        const std::vector<StreamFrame>& read = reader_.Frames();
        while (painted_ < read.size() && read[painted_].Complete() && canvas_.Apply(read[painted_])) ++painted_;
    }
}

}  // namespace ksv::agent::testing
