#include "platform/sim/sim_surface.h"

#include <algorithm>
#include <cstring>

namespace ksv::platform::sim {
namespace {

class SimScreenContext final : public ScreenContext {};

}  // namespace

SimSurface::SimSurface(int32_t width, int32_t height, std::atomic<int>& liveCount)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0),
      liveCount_(liveCount) {
    ++liveCount_;
}

SimSurface::~SimSurface() { --liveCount_; }

std::unique_ptr<ScreenContext> SimSurfaces::OpenScreen() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!screenAvailable_) return nullptr;
    return std::make_unique<SimScreenContext>();
}

std::unique_ptr<Surface> SimSurfaces::CreateSurface(ScreenContext&, int32_t width, int32_t height) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (surfaceCreationFails_ || width < 1 || height < 1) return nullptr;
    return std::make_unique<SimSurface>(width, height, liveSurfaces_);
}

bool SimSurfaces::CopyScreen(ScreenContext&, int32_t left, int32_t top, int32_t width, int32_t height,
                             Surface& target, uint32_t& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    SimCopy record{left, top, width, height, false};
    if (copyFailure_) {
        error = *copyFailure_;
        copies_.push_back(record);
        return false;
    }
    uint8_t* bits = target.Bits();
    const int32_t rows = std::min(height, target.Height());
    const int32_t columns = std::min(width, target.Width());
    for (int32_t row = 0; row < rows; ++row) {
        for (int32_t column = 0; column < columns; ++column) {
            const int64_t x = int64_t{left} + column - left_;
            const int64_t y = int64_t{top} + row - top_;
            uint32_t pixel = 0;
            if (x >= 0 && y >= 0 && x < width_ && y < height_) pixel = image_[static_cast<size_t>(y * width_ + x)];
            pixel |= 0xFF000000u;
            std::memcpy(bits + (static_cast<size_t>(row) * static_cast<size_t>(target.Width()) + column) * 4, &pixel, 4);
        }
    }
    record.succeeded = true;
    copies_.push_back(record);
    return true;
}

void SimSurfaces::FillBlack(Surface& target, int32_t width, int32_t height) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++fills_;
    }
    const int32_t rows = std::min(height, target.Height());
    const size_t rowBytes = static_cast<size_t>(std::min(width, target.Width())) * 4;
    for (int32_t row = 0; row < rows; ++row) {
        std::memset(target.Bits() + static_cast<size_t>(row) * static_cast<size_t>(target.Width()) * 4, 0, rowBytes);
    }
}

void SimSurfaces::SetScreen(int32_t left, int32_t top, int32_t width, int32_t height,
                            const std::function<uint32_t(int32_t x, int32_t y)>& pixel) {
    std::vector<uint32_t> image(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) image[static_cast<size_t>(y) * width + x] = pixel(left + x, top + y);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    image_ = std::move(image);
}

void SimSurfaces::SetScreenPixel(int32_t x, int32_t y, uint32_t argb) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t column = int64_t{x} - left_;
    const int64_t row = int64_t{y} - top_;
    if (column < 0 || row < 0 || column >= width_ || row >= height_) return;
    image_[static_cast<size_t>(row * width_ + column)] = argb;
}

void SimSurfaces::SetCopyFailure(std::optional<uint32_t> error) {
    std::lock_guard<std::mutex> lock(mutex_);
    copyFailure_ = error;
}

void SimSurfaces::SetScreenAvailable(bool available) {
    std::lock_guard<std::mutex> lock(mutex_);
    screenAvailable_ = available;
}

void SimSurfaces::SetSurfaceCreationFails(bool fails) {
    std::lock_guard<std::mutex> lock(mutex_);
    surfaceCreationFails_ = fails;
}

std::vector<SimCopy> SimSurfaces::Copies() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return copies_;
}

int SimSurfaces::Fills() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fills_;
}

}  // namespace ksv::platform::sim
