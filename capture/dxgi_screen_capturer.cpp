// The Desktop Duplication capturer over the platform's duplication
// (platform/duplication.h). On Linux DAMAGE on the root window tells the
// changed rectangles and MIT-SHM reads carry the pixels; the X server reports
// no moves, and a pointer move comes as an image without rectangles.
#include "capture/dxgi_screen_capturer.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "capture/cursor_drawing.h"
#include "capture/desktop_attachment.h"
#include "capture/dib_surface.h"
#include "capture/matrox_g200.h"
#include "capture/monitors.h"
#include "capture/wide_to_utf8.h"
#include "platform/duplication.h"
#include "platform/status_codes.h"
#include "platform/surface.h"

namespace ksv::agent {

std::mutex DesktopDuplicationMonitorsMutex;

namespace {

// Grows only: the capture loop keeps probing for duplication on GDI only
// where it once worked.
std::set<int>& DesktopDuplicationMonitors() {
    static std::set<int> monitors;
    return monitors;
}

// Bounded so that a frame never waits long for a new image.
constexpr uint32_t kAcquireTimeoutMs = 20;
// Beyond these many rectangles, or half of the area, one whole copy is cheaper.
constexpr size_t kMaxDirtyRects = 8;
constexpr size_t kMaxMoveRects = 8;
constexpr size_t kBytesPerPixel = 4;

int EvenSize(int extent) {
    const int even = extent & ~1;
    return even < 2 ? 2 : even;
}

// Clamps rect to the width x height frame and, when something is left,
// appends it and adds its area to sum (overlaps count twice).
void AddClippedRect(platform::ScreenRect rect, int width, int height, std::vector<platform::ScreenRect>& rects,
                    int64_t& sum) {
    rect.left = std::clamp(rect.left, 0, width);
    rect.right = std::clamp(rect.right, 0, width);
    rect.top = std::clamp(rect.top, 0, height);
    rect.bottom = std::clamp(rect.bottom, 0, height);
    if (rect.right <= rect.left || rect.bottom <= rect.top) return;
    rects.push_back(rect);
    sum += int64_t{rect.bottom - rect.top} * int64_t{rect.right - rect.left};
}

class DxgiScreenCapturer final : public ScreenCapturer {
public:
    ~DxgiScreenCapturer() override {
        duplication.reset();
        staging.reset();
        device.reset();
        surface.Release();
    }

    bool Init(int monitor, std::string& error);

    int Left() override { return left; }
    int Top() override { return top; }
    int Width() override { return width; }
    int Height() override { return height; }
    int MonitorIndex() override { return monitorIndex; }
    bool IsDesktopDuplication() override { return true; }
    void SetShowCursor(bool show) override { showCursor = show; }
    bool Capture(CapturedFrame& frame) override;

private:
    // The rectangles to copy; empty means the whole image.
    std::vector<platform::ScreenRect> CollectDirtyRects(const platform::AcquiredImageInfo& info);
    // Copies the mapped staging image whole into the export buffer.
    void CopyMappedWhole(const platform::MappedImage& mapped);
    void CopyMappedRect(const platform::MappedImage& mapped, const platform::ScreenRect& rect);
    // Draws the pointer when asked to, and remembers whether it did.
    void FinishImage();

    std::unique_ptr<platform::DuplicationDevice> device;
    std::unique_ptr<platform::OutputDuplication> duplication;
    // Holds the desktop image without the pointer: every change since the
    // last whole copy has been copied into it.
    std::unique_ptr<platform::StagingImage> staging;
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int monitorIndex = -1;
    bool showCursor = false;
    // The next acquired image is copied whole, whatever rectangles it reports.
    bool needFullCopy = true;
    // The staging image holds a whole desktop image (after the first whole copy).
    bool stagingComplete = false;
    // The export buffer carries a pointer image, which rectangle copies would
    // leave behind where the pointer no longer is.
    bool pointerDrawn = false;
    DibSurface surface;
};

bool DxgiScreenCapturer::Init(int monitor, std::string& error) {
    EnsureDpiAwareness();
    const std::vector<platform::ScreenRect> monitors = EnumerateMonitors();
    monitorIndex = monitor >= 0 && static_cast<size_t>(monitor) < monitors.size() ? monitor : -1;

    if (HasMatroxG200Adapter()) {
        error = "Desktop Duplication is unreliable on the installed Matrox G200 display adapter";
        return false;
    }

    // One duplication shows one output, so all displays are possible only
    // while there is one.
    int areaWidth = 0;
    int areaHeight = 0;
    if (monitorIndex == -1) {
        if (monitors.size() >= 2) {
            error = "all-displays capture spans multiple outputs";
            return false;
        }
        const platform::VirtualScreen screen = platform::GetDisplay().VirtualScreenArea();
        left = screen.left;
        top = screen.top;
        areaWidth = screen.width;
        areaHeight = screen.height;
    } else {
        const platform::ScreenRect& area = monitors[static_cast<size_t>(monitorIndex)];
        left = area.left;
        top = area.top;
        areaWidth = area.right - area.left;
        areaHeight = area.bottom - area.top;
    }

    device = platform::GetDuplication().CreateDevice();
    if (!device) {
        error = "could not create a D3D11 device";
        return false;
    }
    std::unique_ptr<platform::DisplayAdapter> adapter;
    switch (device->OpenAdapter(adapter)) {
        case platform::AdapterOpenResult::kOpened:
            break;
        case platform::AdapterOpenResult::kNoDisplayInterface:
            error = "could not query IDXGIDevice";
            return false;
        case platform::AdapterOpenResult::kNoAdapter:
            error = "could not get the DXGI adapter";
            return false;
    }
    if (!adapter) {
        error = "could not get the DXGI adapter";
        return false;
    }

    platform::AdapterDescription adapterDescription;
    if (adapter->Describe(adapterDescription)) {
        const std::string description = WideToUtf8(adapterDescription.description.c_str());
        if (IsMatroxG200(description, static_cast<int>(adapterDescription.vendorId))) {
            error = "Desktop Duplication is unreliable on " + description;
            return false;
        }
    }

    // The output is picked by the monitor index among the default adapter's
    // outputs; its own coordinates then give the area.
    std::unique_ptr<platform::DisplayOutput> output =
        adapter->OutputAt(monitorIndex == -1 ? 0u : static_cast<uint32_t>(monitorIndex));
    if (output) {
        platform::OutputDescription outputDescription;
        if (output->Describe(outputDescription)) {
            const platform::ScreenRect& coordinates = outputDescription.desktopCoordinates;
            if (coordinates.right > coordinates.left && coordinates.bottom > coordinates.top) {
                left = coordinates.left;
                top = coordinates.top;
                areaWidth = coordinates.right - coordinates.left;
                areaHeight = coordinates.bottom - coordinates.top;
            }
        }
    }
    adapter.reset();
    if (!output) {
        error = "could not find a DXGI output";
        return false;
    }

    width = EvenSize(areaWidth);
    height = EvenSize(areaHeight);

    const uint32_t status = device->Duplicate(*output, duplication);
    output.reset();
    if (status != platform::duplication::kOk || !duplication) {
        duplication.reset();
        error = "DuplicateOutput failed (another process may already hold it, or the secure desktop is up)";
        return false;
    }

    platform::DuplicationDescription description;
    duplication->Describe(description);
    if (description.rotation == platform::OutputRotation::kRotate90 ||
        description.rotation == platform::OutputRotation::kRotate180 ||
        description.rotation == platform::OutputRotation::kRotate270) {
        error = "the display is rotated, which Desktop Duplication does not apply";
        return false;
    }

    int64_t surfaceWidth = description.modeWidth;
    int64_t surfaceHeight = description.modeHeight;
    if (surfaceWidth < 1 || surfaceHeight < 1) {
        surfaceWidth = areaWidth;
        surfaceHeight = areaHeight;
    }
    if (surfaceWidth < width || surfaceHeight < height) {
        error = "the duplicated surface is smaller than the desktop";
        return false;
    }

    staging = device->CreateStagingImage(static_cast<uint32_t>(surfaceWidth), static_cast<uint32_t>(surfaceHeight));
    if (!staging) {
        error = "could not create the staging texture";
        return false;
    }
    if (!surface.Create(width, height)) {
        error = "could not create the export buffer";
        return false;
    }

    // Until the first image arrives, frames show what the screen showed now.
    platform::Surfaces& surfaces = platform::GetSurfaces();
    std::unique_ptr<platform::ScreenContext> screen = surfaces.OpenScreen();
    uint32_t copyError = 0;
    if (!screen || !surfaces.CopyScreen(*screen, left, top, width, height, *surface.image, copyError)) {
        std::memset(surface.bits, 0, surface.size);
    }

    std::lock_guard<std::mutex> lock(DesktopDuplicationMonitorsMutex);
    DesktopDuplicationMonitors().insert(monitor);
    return true;
}

std::vector<platform::ScreenRect> DxgiScreenCapturer::CollectDirtyRects(const platform::AcquiredImageInfo& info) {
    std::vector<platform::ScreenRect> rects;
    if (info.totalMetadataBufferSize == 0) return rects;

    platform::ScreenRect dirty[kMaxDirtyRects];
    uint32_t dirtyBytes = 0;
    if (duplication->DirtyRects(dirty, sizeof(dirty), dirtyBytes) != platform::duplication::kOk) return rects;
    platform::MoveRect moves[kMaxMoveRects];
    uint32_t moveBytes = 0;
    if (duplication->MoveRects(moves, sizeof(moves), moveBytes) != platform::duplication::kOk) return rects;
    const size_t dirtyCount = std::min<size_t>(dirtyBytes / sizeof(platform::ScreenRect), kMaxDirtyRects);
    const size_t moveCount = std::min<size_t>(moveBytes / sizeof(platform::MoveRect), kMaxMoveRects);

    // A move's destination already shows the moved pixels in the new image,
    // so it is copied like a dirty rectangle.
    int64_t sum = 0;
    for (size_t i = 0; i < dirtyCount; ++i) AddClippedRect(dirty[i], width, height, rects, sum);
    for (size_t i = 0; i < moveCount; ++i) AddClippedRect(moves[i].destination, width, height, rects, sum);
    if (!rects.empty() && sum * 2 <= int64_t{width} * int64_t{height}) return rects;
    rects.clear();
    return rects;
}

void DxgiScreenCapturer::CopyMappedWhole(const platform::MappedImage& mapped) {
    const size_t stride = static_cast<size_t>(width) * kBytesPerPixel;
    if (mapped.rowPitch == stride) {
        std::memcpy(surface.bits, mapped.data, surface.size);
        return;
    }
    for (int y = 0; y < height; ++y) {
        std::memcpy(surface.bits + static_cast<size_t>(y) * stride, mapped.data + static_cast<size_t>(y) * mapped.rowPitch,
                    stride);
    }
}

void DxgiScreenCapturer::CopyMappedRect(const platform::MappedImage& mapped, const platform::ScreenRect& rect) {
    const size_t stride = static_cast<size_t>(width) * kBytesPerPixel;
    const size_t rowBytes = static_cast<size_t>(rect.right - rect.left) * kBytesPerPixel;
    const size_t column = static_cast<size_t>(rect.left) * kBytesPerPixel;
    for (int y = rect.top; y < rect.bottom; ++y) {
        std::memcpy(surface.bits + static_cast<size_t>(y) * stride + column,
                    mapped.data + static_cast<size_t>(y) * mapped.rowPitch + column, rowBytes);
    }
}

void DxgiScreenCapturer::FinishImage() {
    if (showCursor) DrawCursor(*surface.image, left, top);
    pointerDrawn = showCursor;
}

bool DxgiScreenCapturer::Capture(CapturedFrame& frame) {
    // Follows a switch to the secure desktop; when that fails the duplication
    // goes on with whatever desktop the thread has.
    AttachToInputDesktop();

    platform::AcquiredImageInfo info;
    std::unique_ptr<platform::AcquiredImage> image;
    const uint32_t status = duplication->AcquireNextImage(kAcquireTimeoutMs, info, image);
    bool unchanged = true;
    if (status == platform::duplication::kWaitTimeout) {
        // The export buffer still holds the last image. Only a change of the
        // pointer setting since then makes it a new frame: the staging image
        // is the same desktop without the pointer.
        if (showCursor != pointerDrawn && stagingComplete) {
            platform::MappedImage mapped;
            if (staging->Map(mapped)) {
                CopyMappedWhole(mapped);
                staging->Unmap();
                FinishImage();
                unchanged = false;
            }
        }
    } else if (status != platform::duplication::kOk || !image) {
        needFullCopy = true;
        return false;
    } else {
        std::unique_ptr<platform::DesktopTexture> texture = image->OpenTexture();
        if (!texture) {
            // The image's changes are lost to the rectangles of later ones.
            needFullCopy = true;
            image.reset();
            duplication->ReleaseImage();
            return false;
        }

        const std::vector<platform::ScreenRect> rects =
            needFullCopy ? std::vector<platform::ScreenRect>{} : CollectDirtyRects(info);
        platform::MappedImage mapped;
        bool mappedOk = false;
        if (rects.empty()) {
            device->CopyWhole(*staging, *texture);
            mappedOk = staging->Map(mapped);
            if (mappedOk) {
                CopyMappedWhole(mapped);
                staging->Unmap();
                needFullCopy = false;
                stagingComplete = true;
            }
        } else {
            for (const platform::ScreenRect& rect : rects) {
                device->CopyRegion(*staging, static_cast<uint32_t>(rect.left), static_cast<uint32_t>(rect.top),
                                   *texture, rect);
            }
            mappedOk = staging->Map(mapped);
            if (mappedOk) {
                // A pointer drawn into the last frame would stay behind
                // outside the rectangles, so the clean staging image replaces
                // the whole buffer then; the screen is still read only where
                // it changed.
                if (pointerDrawn) {
                    CopyMappedWhole(mapped);
                } else {
                    for (const platform::ScreenRect& rect : rects) CopyMappedRect(mapped, rect);
                }
                staging->Unmap();
            }
        }

        texture.reset();
        image.reset();
        duplication->ReleaseImage();
        if (!mappedOk) {
            needFullCopy = true;
            return false;
        }
        FinishImage();
        // Every acquired image counts as changed; the tile coder finds the
        // tiles that stayed the same.
        unchanged = false;
    }

    frame.width = width;
    frame.height = height;
    frame.pixels = surface.bits;
    frame.size = surface.size;
    frame.unchanged = unchanged;
    return true;
}

}  // namespace

std::unique_ptr<ScreenCapturer> CreateDxgiCapturer(int monitor, std::string& error) {
    auto capturer = std::make_unique<DxgiScreenCapturer>();
    if (!capturer->Init(monitor, error)) return nullptr;
    return capturer;
}

bool DesktopDuplicationWorkedOn(int monitor) {
    std::lock_guard<std::mutex> lock(DesktopDuplicationMonitorsMutex);
    return DesktopDuplicationMonitors().count(monitor) != 0;
}

void ResetDesktopDuplicationMonitorsForTests() {
    std::lock_guard<std::mutex> lock(DesktopDuplicationMonitorsMutex);
    DesktopDuplicationMonitors().clear();
}

}  // namespace ksv::agent
