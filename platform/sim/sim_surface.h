// A simulated screen for tests: a desktop image placed on the virtual screen,
// surfaces in plain memory, copies that can be made to fail with an error
// number, and a record of every copy.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/surface.h"

namespace ksv::platform::sim {

// The surface of the simulated machine: plain memory.
class SimSurface final : public Surface {
public:
    SimSurface(int32_t width, int32_t height, std::atomic<int>& liveCount);
    ~SimSurface() override;
    uint8_t* Bits() override { return pixels_.data(); }
    int32_t Width() const override { return width_; }
    int32_t Height() const override { return height_; }

private:
    int32_t width_;
    int32_t height_;
    std::vector<uint8_t> pixels_;
    std::atomic<int>& liveCount_;
};

struct SimCopy {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool succeeded = false;
};

class SimSurfaces final : public Surfaces {
public:
    std::unique_ptr<ScreenContext> OpenScreen() override;
    std::unique_ptr<Surface> CreateSurface(ScreenContext& screen, int32_t width, int32_t height) override;
    bool CopyScreen(ScreenContext& screen, int32_t left, int32_t top, int32_t width, int32_t height, Surface& target,
                    uint32_t& error) override;
    void FillBlack(Surface& target, int32_t width, int32_t height) override;

    // The desktop image: width x height pixels with its top-left at (left,
    // top) of the virtual screen; pixel(x, y) gives 0xAARRGGBB for the
    // virtual-screen point (x, y). Points outside the image are black.
    void SetScreen(int32_t left, int32_t top, int32_t width, int32_t height,
                   const std::function<uint32_t(int32_t x, int32_t y)>& pixel);
    // Changes one pixel of the desktop image (virtual-screen coordinates).
    void SetScreenPixel(int32_t x, int32_t y, uint32_t argb);
    // While set, every copy fails with this error number.
    void SetCopyFailure(std::optional<uint32_t> error);
    void SetScreenAvailable(bool available);
    void SetSurfaceCreationFails(bool fails);

    std::vector<SimCopy> Copies() const;
    int Fills() const;
    int LiveSurfaces() const { return liveSurfaces_.load(); }

private:
    mutable std::mutex mutex_;
    int32_t left_ = 0;
    int32_t top_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    std::vector<uint32_t> image_;
    std::optional<uint32_t> copyFailure_;
    bool screenAvailable_ = true;
    bool surfaceCreationFails_ = false;
    std::vector<SimCopy> copies_;
    int fills_ = 0;
    std::atomic<int> liveSurfaces_{0};
};

class ScopedSimSurfaces {
public:
    ScopedSimSurfaces() { InstallSurfaces(&surfaces_); }
    ~ScopedSimSurfaces() { InstallSurfaces(nullptr); }
    ScopedSimSurfaces(const ScopedSimSurfaces&) = delete;
    ScopedSimSurfaces& operator=(const ScopedSimSurfaces&) = delete;
    SimSurfaces& operator*() { return surfaces_; }
    SimSurfaces* operator->() { return &surfaces_; }

private:
    SimSurfaces surfaces_;
};

}  // namespace ksv::platform::sim
