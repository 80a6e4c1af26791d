#include "tests/support/picture_viewer.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "transport/connection.h"
#include "transport/session_setup.h"

namespace ksv::agent::testing {

void PictureViewer::Receive(Channel channel, std::span<const uint8_t> payload) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (channel == Channel::Tiles) {
            reader_.Read(payload);
            PaintCompleteFrames();
        } else if (channel == Channel::Control) {
            control_.emplace_back(payload.begin(), payload.end());
        }
    }
    changed_.notify_all();
}

void PictureViewer::PaintCompleteFrames() {
    const std::vector<StreamFrame>& frames = reader_.Frames();
    while (painted_ < frames.size() && frames[painted_].Complete()) {
        if (!canvas_.Apply(frames[painted_])) return;
        if (frames[painted_].keyframe) ++keyframes_;
        ++painted_;
    }
}

bool PictureViewer::WaitFor(const std::function<bool(const PictureViewer&)>& predicate,
                            std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return predicate(*this); });
}

std::string PictureViewer::Error() const {
    if (!reader_.Ok()) return reader_.Error();
    return canvas_.Error();
}

PictureDifference ComparePictures(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    PictureDifference difference;
    const size_t bytes = std::min(a.size(), b.size());
    for (size_t at = 0; at + 4 <= bytes; at += 4) {
        int worst = 0;
        for (size_t channel = 0; channel < 3; ++channel) {
            worst = std::max(worst, std::abs(int{a[at + channel]} - int{b[at + channel]}));
        }
        if (worst > 0) {
            ++difference.pixels;
            difference.maxError = std::max(difference.maxError, worst);
        }
    }
    // A size mismatch counts every pixel that only one of them has.
    difference.pixels += (std::max(a.size(), b.size()) - bytes) / 4;
    return difference;
}

std::unique_ptr<Connection> ConnectPictureViewer(uint16_t port, PictureViewer& viewer,
                                                 std::chrono::milliseconds timeout) {
    SessionSecurity security;
    security.plaintext = true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string error;
    for (;;) {
        std::unique_ptr<Connection> connection = ConnectSession("127.0.0.1", port, security, error);
        if (connection) {
            connection->Start([&viewer](Channel channel, std::vector<uint8_t>&& payload) {
                viewer.Receive(channel, payload);
            });
            return connection;
        }
        if (std::chrono::steady_clock::now() >= deadline) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace ksv::agent::testing
