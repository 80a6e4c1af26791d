// Surfaces and the screen blit on Linux: MIT-SHM images of the X root window,
// which the server writes into directly (XShmGetImage); plain memory and
// XGetImage where shared memory is not available (a remote server). Copies
// are clipped to the root window with the rest filled opaque black, and alpha
// is forced to 255, because depth-24 visuals leave the fourth byte undefined.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/linux/randr_monitors.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_shm_image.h"
#include "platform/machine_services.h"
#include "platform/status_codes.h"
#include "platform/surface.h"

namespace ksv::platform {
namespace {

constexpr uint32_t kOpaqueBlack = 0xFF000000u;

void FillOpaqueBlack(uint8_t* row, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) std::memcpy(row + i * 4, &kOpaqueBlack, 4);
}

// One channel of a true-colour format: where its bits sit in a pixel, and a
// table that widens each of its values to 8 bits.
struct ChannelFormat {
    int shift = 0;
    unsigned long mask = 0;  // after the shift
    std::vector<uint8_t> widen;

    explicit ChannelFormat(unsigned long visualMask = 0) {
        if (visualMask == 0) return;
        while (((visualMask >> shift) & 1u) == 0) ++shift;
        mask = visualMask >> shift;
        int bits = 0;
        while (((mask >> bits) & 1u) != 0) ++bits;
        // Formats wider than 8 bits per channel keep their top 8 bits.
        const int kept = std::min(bits, 8);
        if (bits > 8) {
            shift += bits - 8;
            mask = 0xFF;
        }
        widen.resize(size_t{1} << kept);
        for (size_t value = 0; value < widen.size(); ++value) {
            widen[value] = static_cast<uint8_t>(value * 255u / (widen.size() - 1));
        }
    }

    uint8_t Of(unsigned long pixel) const { return widen.empty() ? 0 : widen[(pixel >> shift) & mask]; }
};

using x11::ForceOpaque;
using x11::ShmImage;

class LinuxSurfaces;

class LinuxSurface final : public Surface {
public:
    LinuxSurface(LinuxSurfaces& owner, int32_t width, int32_t height) : owner_(owner), width_(width), height_(height) {}
    ~LinuxSurface() override;
    uint8_t* Bits() override { return shm_.image ? shm_.Bits() : heap_.data(); }
    int32_t Width() const override { return width_; }
    int32_t Height() const override { return height_; }

    LinuxSurfaces& owner_;
    int32_t width_;
    int32_t height_;
    // Or plain memory, where shared memory is not available.
    ShmImage shm_;
    std::vector<uint8_t> heap_;
};

class LinuxScreenContext final : public ScreenContext {};

class LinuxSurfaces final : public Surfaces {
public:
    ~LinuxSurfaces() override {
        std::lock_guard<std::mutex> lock(mutex_);
        scratch_.Destroy(connection_);
        x11::CloseConnection(connection_);
    }

    std::unique_ptr<ScreenContext> OpenScreen() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ConnectLocked()) return nullptr;
        return std::make_unique<LinuxScreenContext>();
    }

    std::unique_ptr<Surface> CreateSurface(ScreenContext&, int32_t width, int32_t height) override {
        if (width < 1 || height < 1) return nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ConnectLocked()) return nullptr;
        auto surface = std::make_unique<LinuxSurface>(*this, width, height);
        if (!CreateShmLocked(surface->shm_, width, height)) {
            surface->heap_.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
        }
        return surface;
    }

    bool CopyScreen(ScreenContext&, int32_t left, int32_t top, int32_t width, int32_t height, Surface& target,
                    uint32_t& error) override {
        auto* surface = dynamic_cast<LinuxSurface*>(&target);
        if (!surface || width < 0 || height < 0 || width > surface->width_ || height > surface->height_) {
            error = win32::kInvalidHandle;
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ConnectLocked()) {
            error = win32::kAccessDenied;
            return false;
        }
        ::Window root = DefaultRootWindow(connection_);
        const std::optional<x11::RootSize> rootSize = x11::ReadRootSize(connection_, root);
        if (!rootSize) {
            error = win32::kAccessDenied;
            return false;
        }
        const int64_t rootWidth = rootSize->width;
        const int64_t rootHeight = rootSize->height;
        // The part of the rectangle that lies on the root window, in 64 bits
        // so that far-off rectangles cannot overflow.
        const int64_t clipLeft = std::max<int64_t>(left, 0);
        const int64_t clipTop = std::max<int64_t>(top, 0);
        const int64_t clipRight = std::min<int64_t>(int64_t{left} + width, rootWidth);
        const int64_t clipBottom = std::min<int64_t>(int64_t{top} + height, rootHeight);
        const bool whole = clipLeft == left && clipTop == top && clipRight == int64_t{left} + width &&
                           clipBottom == int64_t{top} + height;

        uint8_t* bits = surface->Bits();
        const size_t stride = static_cast<size_t>(surface->width_) * 4;
        if (whole && surface->shm_.image && width == surface->width_ && height == surface->height_) {
            // The common case: the server writes straight into the surface.
            if (!surface->shm_.Read(connection_, root, left, top)) {
                error = win32::kAccessDenied;
                return false;
            }
            return true;
        }

        std::vector<uint8_t> region;
        const int32_t regionWidth = clipRight > clipLeft ? static_cast<int32_t>(clipRight - clipLeft) : 0;
        const int32_t regionHeight = clipBottom > clipTop ? static_cast<int32_t>(clipBottom - clipTop) : 0;
        if (regionWidth > 0 && regionHeight > 0 &&
            !ReadRegionLocked(root, static_cast<int32_t>(clipLeft), static_cast<int32_t>(clipTop), regionWidth,
                              regionHeight, region)) {
            error = win32::kAccessDenied;
            return false;
        }
        for (int32_t row = 0; row < height; ++row) {
            uint8_t* out = bits + static_cast<size_t>(row) * stride;
            const int64_t screenY = int64_t{top} + row;
            if (screenY < clipTop || screenY >= clipBottom || regionWidth == 0) {
                FillOpaqueBlack(out, static_cast<size_t>(width));
                continue;
            }
            const size_t before = static_cast<size_t>(clipLeft - left);
            const size_t after = static_cast<size_t>(int64_t{left} + width - clipRight);
            FillOpaqueBlack(out, before);
            std::memcpy(out + before * 4,
                        region.data() + static_cast<size_t>(screenY - clipTop) * static_cast<size_t>(regionWidth) * 4,
                        static_cast<size_t>(regionWidth) * 4);
            FillOpaqueBlack(out + (before + static_cast<size_t>(regionWidth)) * 4, after);
        }
        return true;
    }

    void FillBlack(Surface& target, int32_t width, int32_t height) override {
        const int32_t rows = std::clamp(height, 0, target.Height());
        const size_t rowBytes = static_cast<size_t>(std::clamp(width, 0, target.Width())) * 4;
        const size_t stride = static_cast<size_t>(target.Width()) * 4;
        for (int32_t row = 0; row < rows; ++row) std::memset(target.Bits() + row * stride, 0, rowBytes);
    }

    void ReleaseSurface(LinuxSurface& surface) {
        std::lock_guard<std::mutex> lock(mutex_);
        surface.shm_.Destroy(connection_);
    }

private:
    bool ConnectLocked() {
        if (connection_) return true;
        connection_ = x11::OpenConnection();
        if (!connection_) return false;
        const int screen = DefaultScreen(connection_);
        visual_ = DefaultVisual(connection_, screen);
        depth_ = DefaultDepth(connection_, screen);
        // The fast path needs pixels that are already B, G, R, x in memory.
        directFormat_ = x11::HasBgrxPixels(connection_, visual_, depth_);
        hasShm_ = directFormat_ && XShmQueryExtension(connection_);
        red_ = ChannelFormat(visual_->red_mask);
        green_ = ChannelFormat(visual_->green_mask);
        blue_ = ChannelFormat(visual_->blue_mask);
        return true;
    }

    bool CreateShmLocked(ShmImage& shm, int32_t width, int32_t height) {
        if (!hasShm_) return false;
        const ShmImage::Made made = shm.Create(connection_, visual_, depth_, static_cast<uint32_t>(width),
                                               static_cast<uint32_t>(height));
        if (made == ShmImage::Made::kRefused) hasShm_ = false;
        return made == ShmImage::Made::kMade;
    }

    // Reads a rectangle that lies wholly on the root window as B, G, R, 255
    // rows of width x 4 bytes.
    bool ReadRegionLocked(::Window root, int32_t x, int32_t y, int32_t width, int32_t height,
                          std::vector<uint8_t>& out) {
        out.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
        if (hasShm_) {
            if (!scratch_.image || scratch_.image->width != width || scratch_.image->height != height) {
                scratch_.Destroy(connection_);
                CreateShmLocked(scratch_, width, height);
            }
            if (scratch_.image && scratch_.Read(connection_, root, x, y)) {
                std::memcpy(out.data(), scratch_.Bits(), out.size());
                return true;
            }
        }
        XImage* image = XGetImage(connection_, root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                  AllPlanes, ZPixmap);
        if (!image) return false;
        for (int32_t row = 0; row < height; ++row) {
            uint8_t* line = out.data() + static_cast<size_t>(row) * static_cast<size_t>(width) * 4;
            if (directFormat_ && image->bits_per_pixel == 32) {
                std::memcpy(line, image->data + static_cast<size_t>(row) * static_cast<size_t>(image->bytes_per_line),
                            static_cast<size_t>(width) * 4);
                ForceOpaque(line, static_cast<size_t>(width));
                continue;
            }
            // Any other true-colour format, pixel by pixel; 16-bit pixels of
            // this machine's byte order are read directly.
            const char* source = image->data + static_cast<size_t>(row) * static_cast<size_t>(image->bytes_per_line);
            const bool direct16 = image->bits_per_pixel == 16 && image->byte_order == nativeByteOrder_;
            for (int32_t column = 0; column < width; ++column) {
                unsigned long pixel = 0;
                if (direct16) {
                    uint16_t value;
                    std::memcpy(&value, source + column * 2, 2);
                    pixel = value;
                } else {
                    pixel = XGetPixel(image, column, row);
                }
                line[column * 4 + 0] = blue_.Of(pixel);
                line[column * 4 + 1] = green_.Of(pixel);
                line[column * 4 + 2] = red_.Of(pixel);
                line[column * 4 + 3] = 0xFF;
            }
        }
        XDestroyImage(image);
        return true;
    }

    std::mutex mutex_;
    ::Display* connection_ = nullptr;
    Visual* visual_ = nullptr;
    int depth_ = 0;
    bool directFormat_ = false;
    bool hasShm_ = false;
    ChannelFormat red_;
    ChannelFormat green_;
    ChannelFormat blue_;
    const int nativeByteOrder_ = [] {
        const uint16_t probe = 1;
        uint8_t first;
        std::memcpy(&first, &probe, 1);
        return first == 1 ? LSBFirst : MSBFirst;
    }();
    // For copies that are clipped to the root window.
    ShmImage scratch_;
};

LinuxSurface::~LinuxSurface() { owner_.ReleaseSurface(*this); }

}  // namespace

template <>
Surfaces& MachineService<Surfaces>() {
    // Never destroyed: capturers that live until the process exits may still
    // release their resources through it after static destruction began.
    static LinuxSurfaces* surfaces = new LinuxSurfaces;
    return *surfaces;
}

}  // namespace ksv::platform
