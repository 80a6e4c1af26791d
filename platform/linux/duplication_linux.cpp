// Desktop duplication on Linux. The X server keeps no history of images, so
// a duplication is built from what it does tell: DAMAGE on the root window
// accumulates the areas drawn since the last look (subtracted into a region
// whose rectangles are then fetched), XFIXES tells a change of the pointer's
// shape, and the pointer's position is compared at every acquire because a
// pointer move damages nothing. The pixels are read with MIT-SHM when they
// are copied, which happens after the damage was taken, so a draw in
// between is read now and reported again with the next image: nothing is
// lost. The outputs are the RandR monitors in monitor order (rotation and
// mode from the CRTC of their first output); the X server reports no moved
// areas. A change of the screen's size or of its monitors ends the
// duplication with lost access, and a read that the server refuses fails
// the copy, so a stale image is never handed out.
//
// Each device has its own X connection, guarded by its own mutex, so that
// duplications of different monitors never wait for each other.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/duplication.h"
#include "platform/linux/randr_monitors.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_shm_image.h"
#include "platform/machine_services.h"
#include "platform/status_codes.h"
#include "platform/text.h"

namespace ksv::platform {
namespace {

// One connection of a device and what the device learnt about the server.
struct XConnection {
    ~XConnection() { x11::CloseConnection(display); }

    std::mutex mutex;
    ::Display* display = nullptr;
    ::Window root = 0;
    Visual* visual = nullptr;
    int depth = 0;
    int damageEventBase = 0;
    int fixesEventBase = 0;
    int randrEventBase = 0;
    bool hasRandr15 = false;
};
using Connection = std::shared_ptr<XConnection>;

using x11::ForceOpaque;
using x11::ShmImage;

// The segment that region reads pass through: a band of rows rather than a
// second frame-sized image, which a session would carry for its whole life.
constexpr size_t kRegionScratchBytes = 1 << 20;

bool CreateShmLocked(XConnection& connection, ShmImage& shm, uint32_t width, uint32_t height) {
    return shm.Create(connection.display, connection.visual, connection.depth, width, height) ==
           ShmImage::Made::kMade;
}

// One output: a RandR monitor, or the whole root window without RandR 1.5.
struct OutputState {
    ScreenRect area;
    DuplicationDescription description;
};

OutputRotation RotationOf(Rotation rotation) {
    switch (rotation & (RR_Rotate_0 | RR_Rotate_90 | RR_Rotate_180 | RR_Rotate_270)) {
        case RR_Rotate_90: return OutputRotation::kRotate90;
        case RR_Rotate_180: return OutputRotation::kRotate180;
        case RR_Rotate_270: return OutputRotation::kRotate270;
        default: return OutputRotation::kIdentity;
    }
}

// The mode and rotation of the CRTC that shows output; false without one.
bool ReadCrtcLocked(XConnection& connection, XRRScreenResources* resources, RROutput output,
                    DuplicationDescription& description) {
    XRROutputInfo* outputInfo = XRRGetOutputInfo(connection.display, resources, output);
    if (!outputInfo) return false;
    const RRCrtc crtc = outputInfo->crtc;
    XRRFreeOutputInfo(outputInfo);
    if (crtc == 0) return false;
    XRRCrtcInfo* crtcInfo = XRRGetCrtcInfo(connection.display, resources, crtc);
    if (!crtcInfo) return false;
    bool found = false;
    for (int i = 0; i < resources->nmode; ++i) {
        if (resources->modes[i].id == crtcInfo->mode) {
            description.modeWidth = resources->modes[i].width;
            description.modeHeight = resources->modes[i].height;
            found = true;
        }
    }
    description.rotation = RotationOf(crtcInfo->rotation);
    XRRFreeCrtcInfo(crtcInfo);
    return found;
}

// The outputs in monitor order, so that output N is the agent's monitor N.
std::vector<OutputState> ReadOutputsLocked(XConnection& connection) {
    const std::vector<x11::RandrMonitor> monitors =
        x11::ReadRandrMonitors(connection.display, connection.root, connection.hasRandr15);
    const bool anyOutput = std::any_of(monitors.begin(), monitors.end(),
                                       [](const x11::RandrMonitor& monitor) { return monitor.firstOutput != 0; });
    XRRScreenResources* resources =
        anyOutput ? XRRGetScreenResourcesCurrent(connection.display, connection.root) : nullptr;
    std::vector<OutputState> outputs;
    for (const x11::RandrMonitor& monitor : monitors) {
        OutputState state;
        state.area = monitor.area;
        state.description = {static_cast<uint32_t>(monitor.area.right - monitor.area.left),
                             static_cast<uint32_t>(monitor.area.bottom - monitor.area.top), OutputRotation::kIdentity};
        if (resources && monitor.firstOutput != 0) {
            ReadCrtcLocked(connection, resources, monitor.firstOutput, state.description);
        }
        outputs.push_back(state);
    }
    if (resources) XRRFreeScreenResources(resources);
    return outputs;
}

// What a duplication depends on: every output's area (the root window's size
// among them when there is no RandR monitor).
std::vector<ScreenRect> ReadLayoutLocked(XConnection& connection) {
    std::vector<ScreenRect> layout;
    for (const x11::RandrMonitor& monitor :
         x11::ReadRandrMonitors(connection.display, connection.root, connection.hasRandr15)) {
        layout.push_back(monitor.area);
    }
    if (const std::optional<x11::RootSize> size = x11::ReadRootSize(connection.display, connection.root)) {
        layout.push_back({0, 0, static_cast<int32_t>(size->width), static_cast<int32_t>(size->height)});
    }
    return layout;
}

// An output's image on the root window, read when it is copied.
class LinuxTexture final : public DesktopTexture {
public:
    explicit LinuxTexture(const ScreenRect& area) : area(area) {}
    ScreenRect area;
};

class LinuxAcquiredImage final : public AcquiredImage {
public:
    explicit LinuxAcquiredImage(const ScreenRect& area) : area_(area) {}
    std::unique_ptr<DesktopTexture> OpenTexture() override { return std::make_unique<LinuxTexture>(area_); }

private:
    ScreenRect area_;
};

class LinuxStagingImage final : public StagingImage {
public:
    LinuxStagingImage(Connection connection, uint32_t width, uint32_t height)
        : connection(std::move(connection)), width(width), height(height) {}
    ~LinuxStagingImage() override {
        std::lock_guard<std::mutex> lock(connection->mutex);
        image.Destroy(connection->display);
        scratch.Destroy(connection->display);
    }

    bool Map(MappedImage& mapped) override {
        std::lock_guard<std::mutex> lock(connection->mutex);
        // A copy that could not be read leaves old pixels behind: the image
        // is not handed out, and the next copy starts afresh.
        if (readFailed) {
            readFailed = false;
            return false;
        }
        if (!image.image) return false;
        mapped.data = reinterpret_cast<const uint8_t*>(image.image->data);
        mapped.rowPitch = static_cast<uint32_t>(image.image->bytes_per_line);
        return true;
    }
    void Unmap() override {}

    Connection connection;
    uint32_t width;
    uint32_t height;
    ShmImage image;
    // A copy since the last map could not read the screen.
    bool readFailed = false;
    // Holds region reads: the server writes an image only whole, with rows
    // as wide as the region. At most kRegionScratchBytes, made on first use.
    ShmImage scratch;
};

class LinuxOutput final : public DisplayOutput {
public:
    explicit LinuxOutput(const OutputState& state) : state(state) {}
    bool Describe(OutputDescription& description) override {
        description.desktopCoordinates = state.area;
        return true;
    }
    OutputState state;
};

// Monitors that are added or removed are noticed within this time.
constexpr std::chrono::milliseconds kLayoutCheckInterval{250};

class LinuxOutputDuplication final : public OutputDuplication {
public:
    LinuxOutputDuplication(Connection connection, const OutputState& state, Damage damage, XserverRegion region,
                           std::vector<ScreenRect> layout)
        : connection_(std::move(connection)),
          state_(state),
          damage_(damage),
          region_(region),
          layout_(std::move(layout)),
          lost_(std::find(layout_.begin(), layout_.end(), state.area) == layout_.end()),
          layoutCheck_(std::chrono::steady_clock::now()) {}

    ~LinuxOutputDuplication() override {
        std::lock_guard<std::mutex> lock(connection_->mutex);
        ::Display* display = connection_->display;
        XFixesSelectCursorInput(display, connection_->root, 0);
        if (connection_->hasRandr15) XRRSelectInput(display, connection_->root, 0);
        XDamageDestroy(display, damage_);
        XFixesDestroyRegion(display, region_);
        XFlush(display);
    }

    bool Describe(DuplicationDescription& description) override {
        description = state_.description;
        return true;
    }

    uint32_t AcquireNextImage(uint32_t timeoutMs, AcquiredImageInfo& info,
                              std::unique_ptr<AcquiredImage>& image) override {
        std::lock_guard<std::mutex> lock(connection_->mutex);
        if (held_) return duplication::kInvalidCall;
        rects_.clear();
        // A new screen size or monitor layout ends the duplication, as a mode
        // change does elsewhere: its owner makes a new one for the new area.
        if (lost_ || LayoutChangedLocked()) {
            lost_ = true;
            return duplication::kAccessLost;
        }
        if (first_) {
            // The first image is whole: the damage so far says nothing about
            // what the caller has.
            first_ = false;
            XDamageSubtract(connection_->display, damage_, None, None);
            PointerMovedLocked();
            return HandOutLocked(info, image);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            DrainEventsLocked();
            if (damaged_) {
                damaged_ = false;
                FetchDamageLocked();
                if (!rects_.empty()) return HandOutLocked(info, image);
            }
            // A new pointer shape or position changes the image without
            // damage: an image without rectangles.
            if (cursorChanged_ || PointerMovedLocked()) {
                cursorChanged_ = false;
                return HandOutLocked(info, image);
            }
            const auto remaining =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (remaining.count() <= 0) return duplication::kWaitTimeout;
            XFlush(connection_->display);
            if (XEventsQueued(connection_->display, QueuedAlready) > 0) continue;
            pollfd descriptor{ConnectionNumber(connection_->display), POLLIN, 0};
            poll(&descriptor, 1, static_cast<int>(remaining.count()));
        }
    }

    uint32_t DirtyRects(ScreenRect* buffer, uint32_t bufferBytes, uint32_t& bytesWritten) override {
        std::lock_guard<std::mutex> lock(connection_->mutex);
        if (!held_) return duplication::kInvalidCall;
        const auto needed = static_cast<uint32_t>(rects_.size() * sizeof(ScreenRect));
        bytesWritten = needed;
        if (needed > bufferBytes) return duplication::kMoreData;
        if (needed > 0) std::memcpy(buffer, rects_.data(), needed);
        return duplication::kOk;
    }

    uint32_t MoveRects(MoveRect*, uint32_t, uint32_t& bytesWritten) override {
        std::lock_guard<std::mutex> lock(connection_->mutex);
        if (!held_) return duplication::kInvalidCall;
        bytesWritten = 0;
        return duplication::kOk;
    }

    uint32_t ReleaseImage() override {
        std::lock_guard<std::mutex> lock(connection_->mutex);
        if (!held_) return duplication::kInvalidCall;
        held_ = false;
        return duplication::kOk;
    }

private:
    uint32_t HandOutLocked(AcquiredImageInfo& info, std::unique_ptr<AcquiredImage>& image) {
        held_ = true;
        info.totalMetadataBufferSize = static_cast<uint32_t>(rects_.size() * sizeof(ScreenRect));
        image = std::make_unique<LinuxAcquiredImage>(state_.area);
        return duplication::kOk;
    }

    void DrainEventsLocked() {
        ::Display* display = connection_->display;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == connection_->damageEventBase + XDamageNotify) {
                if (reinterpret_cast<XDamageNotifyEvent&>(event).damage == damage_) damaged_ = true;
            } else if (event.type == connection_->fixesEventBase + XFixesCursorNotify) {
                cursorChanged_ = true;
            } else if (event.type == connection_->randrEventBase + RRScreenChangeNotify) {
                layoutEvent_ = true;
            }
        }
    }

    // Whether the layout differs from the one the duplication was made for.
    // The server announces a new screen size, but not new monitors, so the
    // monitors are also read again now and then.
    bool LayoutChangedLocked() {
        DrainEventsLocked();
        const auto now = std::chrono::steady_clock::now();
        if (!layoutEvent_ && now - layoutCheck_ < kLayoutCheckInterval) return false;
        layoutEvent_ = false;
        layoutCheck_ = now;
        return ReadLayoutLocked(*connection_) != layout_;
    }

    // Moves the damage so far into the region and keeps its rectangles that
    // lie on this output, in the output's own pixels.
    void FetchDamageLocked() {
        ::Display* display = connection_->display;
        XDamageSubtract(display, damage_, None, region_);
        int count = 0;
        XRectangle* rectangles = XFixesFetchRegion(display, region_, &count);
        const ScreenRect& area = state_.area;
        for (int i = 0; rectangles && i < count; ++i) {
            const XRectangle& r = rectangles[i];
            ScreenRect rect{std::max<int32_t>(r.x, area.left), std::max<int32_t>(r.y, area.top),
                            std::min<int32_t>(r.x + r.width, area.right), std::min<int32_t>(r.y + r.height, area.bottom)};
            if (rect.right <= rect.left || rect.bottom <= rect.top) continue;
            rects_.push_back({rect.left - area.left, rect.top - area.top, rect.right - area.left, rect.bottom - area.top});
        }
        if (rectangles) XFree(rectangles);
    }

    // Whether the pointer moved on, onto or off this output since the last look.
    bool PointerMovedLocked() {
        ::Window root = 0, child = 0;
        int x = 0, y = 0, windowX = 0, windowY = 0;
        unsigned mask = 0;
        if (!XQueryPointer(connection_->display, connection_->root, &root, &child, &x, &y, &windowX, &windowY, &mask)) {
            return false;
        }
        const bool moved = x != pointerX_ || y != pointerY_;
        const bool wasHere = OnOutput(pointerX_, pointerY_);
        pointerX_ = x;
        pointerY_ = y;
        return moved && (wasHere || OnOutput(x, y));
    }

    bool OnOutput(int x, int y) const {
        return x >= state_.area.left && x < state_.area.right && y >= state_.area.top && y < state_.area.bottom;
    }

    Connection connection_;
    OutputState state_;
    Damage damage_;
    XserverRegion region_;
    bool first_ = true;
    bool held_ = false;
    bool damaged_ = false;
    bool cursorChanged_ = false;
    int pointerX_ = -1;
    int pointerY_ = -1;
    std::vector<ScreenRect> rects_;
    const std::vector<ScreenRect> layout_;
    bool lost_;
    bool layoutEvent_ = false;
    std::chrono::steady_clock::time_point layoutCheck_;
};

class LinuxAdapter final : public DisplayAdapter {
public:
    explicit LinuxAdapter(Connection connection) : connection_(std::move(connection)) {}

    bool Describe(AdapterDescription& description) override {
        std::lock_guard<std::mutex> lock(connection_->mutex);
        std::string name;
        if (connection_->hasRandr15) {
            XRRScreenResources* resources = XRRGetScreenResourcesCurrent(connection_->display, connection_->root);
            XRRProviderResources* providers = XRRGetProviderResources(connection_->display, connection_->root);
            if (resources && providers && providers->nproviders > 0) {
                XRRProviderInfo* provider = XRRGetProviderInfo(connection_->display, resources, providers->providers[0]);
                if (provider) {
                    if (provider->name) name.assign(provider->name, static_cast<size_t>(provider->nameLen));
                    XRRFreeProviderInfo(provider);
                }
            }
            if (providers) XRRFreeProviderResources(providers);
            if (resources) XRRFreeScreenResources(resources);
        }
        if (name.empty()) {
            const char* vendor = ServerVendor(connection_->display);
            if (vendor) name = vendor;
        }
        description.description = Utf8ToUtf16(name);
        // X does not tell the adapter's PCI vendor.
        description.vendorId = 0;
        return true;
    }

    std::unique_ptr<DisplayOutput> OutputAt(uint32_t number) override {
        std::lock_guard<std::mutex> lock(connection_->mutex);
        const std::vector<OutputState> outputs = ReadOutputsLocked(*connection_);
        if (number >= outputs.size()) return nullptr;
        return std::make_unique<LinuxOutput>(outputs[number]);
    }

private:
    Connection connection_;
};

class LinuxDevice final : public DuplicationDevice {
public:
    explicit LinuxDevice(Connection connection) : connection_(std::move(connection)) {}

    AdapterOpenResult OpenAdapter(std::unique_ptr<DisplayAdapter>& adapter) override {
        adapter = std::make_unique<LinuxAdapter>(connection_);
        return AdapterOpenResult::kOpened;
    }

    uint32_t Duplicate(DisplayOutput& output, std::unique_ptr<OutputDuplication>& made) override {
        auto* linuxOutput = dynamic_cast<LinuxOutput*>(&output);
        if (!linuxOutput) return duplication::kInvalidCall;
        std::lock_guard<std::mutex> lock(connection_->mutex);
        ::Display* display = connection_->display;
        Damage damage = 0;
        XserverRegion region = 0;
        int failure = 0;
        {
            x11::ErrorTrap trap(display);
            damage = XDamageCreate(display, connection_->root, XDamageReportNonEmpty);
            region = XFixesCreateRegion(display, nullptr, 0);
            XFixesSelectCursorInput(display, connection_->root, XFixesDisplayCursorNotifyMask);
            if (connection_->hasRandr15) XRRSelectInput(display, connection_->root, RRScreenChangeNotifyMask);
            failure = trap.Sync();
        }
        if (failure != 0) {
            if (damage) XDamageDestroy(display, damage);
            if (region) XFixesDestroyRegion(display, region);
            XFlush(display);
            return duplication::kNotCurrentlyAvailable;
        }
        made = std::make_unique<LinuxOutputDuplication>(connection_, linuxOutput->state, damage, region,
                                                        ReadLayoutLocked(*connection_));
        return duplication::kOk;
    }

    std::unique_ptr<StagingImage> CreateStagingImage(uint32_t width, uint32_t height) override {
        if (width == 0 || height == 0) return nullptr;
        auto staging = std::make_unique<LinuxStagingImage>(connection_, width, height);
        std::lock_guard<std::mutex> lock(connection_->mutex);
        if (!CreateShmLocked(*connection_, staging->image, width, height)) return nullptr;
        return staging;
    }

    void CopyWhole(StagingImage& target, DesktopTexture& source) override {
        auto& staging = dynamic_cast<LinuxStagingImage&>(target);
        auto& texture = dynamic_cast<LinuxTexture&>(source);
        const ScreenRect& area = texture.area;
        std::lock_guard<std::mutex> lock(connection_->mutex);
        if (!staging.image.image) return;
        if (static_cast<int64_t>(staging.width) == area.right - area.left &&
            static_cast<int64_t>(staging.height) == area.bottom - area.top) {
            // The server writes straight into the staging image; it refuses
            // an area that no longer lies on the screen.
            if (!staging.image.Read(connection_->display, connection_->root, area.left, area.top)) {
                staging.readFailed = true;
            }
            return;
        }
        CopyRegionLocked(staging, 0, 0, texture, {0, 0, area.right - area.left, area.bottom - area.top});
    }

    void CopyRegion(StagingImage& target, uint32_t x, uint32_t y, DesktopTexture& source,
                    const ScreenRect& box) override {
        auto& staging = dynamic_cast<LinuxStagingImage&>(target);
        auto& texture = dynamic_cast<LinuxTexture&>(source);
        std::lock_guard<std::mutex> lock(connection_->mutex);
        CopyRegionLocked(staging, x, y, texture, box);
    }

private:
    void CopyRegionLocked(LinuxStagingImage& staging, uint32_t x, uint32_t y, const LinuxTexture& texture,
                          ScreenRect box) {
        if (!staging.image.image) return;
        const ScreenRect& area = texture.area;
        // Clipped to the texture, then to the target.
        box.left = std::clamp(box.left, 0, area.right - area.left);
        box.right = std::clamp(box.right, 0, area.right - area.left);
        box.top = std::clamp(box.top, 0, area.bottom - area.top);
        box.bottom = std::clamp(box.bottom, 0, area.bottom - area.top);
        if (x >= staging.width || y >= staging.height) return;
        const int64_t width = std::min<int64_t>(box.right - box.left, staging.width - x);
        const int64_t height = std::min<int64_t>(box.bottom - box.top, staging.height - y);
        if (width <= 0 || height <= 0) return;

        // The scratch holds a band of rows, not a whole frame: a large region
        // is read in slices of as many of its rows as fit.
        const uint32_t scratchRows =
            std::clamp<uint32_t>(static_cast<uint32_t>(kRegionScratchBytes / (size_t{staging.width} * 4)), 1,
                                 staging.height);
        if (!staging.scratch.image && !CreateShmLocked(*connection_, staging.scratch, staging.width, scratchRows)) {
            staging.readFailed = true;
            return;
        }
        const size_t rowBytes = static_cast<size_t>(width) * 4;
        const int64_t sliceRows = std::max<int64_t>(
            1, static_cast<int64_t>(size_t{staging.width} * scratchRows * 4 / rowBytes));
        const size_t pitch = static_cast<size_t>(staging.image.image->bytes_per_line);
        auto* out = reinterpret_cast<uint8_t*>(staging.image.image->data);
        for (int64_t first = 0; first < height; first += sliceRows) {
            const int64_t rows = std::min(sliceRows, height - first);
            // A header over the scratch memory with rows as wide as the region.
            XImage* region = XShmCreateImage(connection_->display, connection_->visual,
                                             static_cast<unsigned>(connection_->depth), ZPixmap,
                                             staging.scratch.info.shmaddr, &staging.scratch.info,
                                             static_cast<unsigned>(width), static_cast<unsigned>(rows));
            if (!region) {
                staging.readFailed = true;
                return;
            }
            const bool read = XShmGetImage(connection_->display, connection_->root, region, area.left + box.left,
                                           area.top + box.top + static_cast<int>(first), AllPlanes);
            if (read) {
                const auto* in = reinterpret_cast<const uint8_t*>(region->data);
                for (int64_t row = 0; row < rows; ++row) {
                    uint8_t* line =
                        out + (static_cast<size_t>(y) + static_cast<size_t>(first + row)) * pitch + size_t{x} * 4;
                    std::memcpy(line, in + static_cast<size_t>(row) * static_cast<size_t>(region->bytes_per_line),
                                rowBytes);
                    ForceOpaque(line, static_cast<size_t>(width));
                }
            }
            region->data = nullptr;
            XDestroyImage(region);
            if (!read) {
                staging.readFailed = true;
                return;
            }
        }
    }

    Connection connection_;
};

class LinuxDuplication final : public Duplication {
public:
    std::unique_ptr<DuplicationDevice> CreateDevice() override {
        auto connection = std::make_shared<XConnection>();
        connection->display = x11::OpenConnection();
        if (!connection->display) return nullptr;
        ::Display* display = connection->display;
        const int screen = DefaultScreen(display);
        connection->root = RootWindow(display, screen);
        connection->visual = DefaultVisual(display, screen);
        connection->depth = DefaultDepth(display, screen);

        // Duplication reads B, G, R, x pixels straight from shared memory;
        // any other server is left to the full-frame capturer.
        const bool directFormat = x11::HasBgrxPixels(display, connection->visual, connection->depth);
        int damageError = 0, fixesError = 0, fixesMajor = 0, fixesMinor = 0;
        const bool damage = XDamageQueryExtension(display, &connection->damageEventBase, &damageError);
        const bool fixes = XFixesQueryExtension(display, &connection->fixesEventBase, &fixesError) &&
                           XFixesQueryVersion(display, &fixesMajor, &fixesMinor) && fixesMajor >= 2;
        if (damage) {
            int major = 0, minor = 0;
            XDamageQueryVersion(display, &major, &minor);
        }
        if (!directFormat || !damage || !fixes || !XShmQueryExtension(display)) return nullptr;
        connection->hasRandr15 = x11::HasRandr15(display, &connection->randrEventBase);
        return std::make_unique<LinuxDevice>(std::move(connection));
    }
};

}  // namespace

template <>
Duplication& MachineService<Duplication>() {
    // Never destroyed, like the other X backends: capturers that live until
    // the process exits may still release through it.
    static LinuxDuplication* duplication = new LinuxDuplication;
    return *duplication;
}

}  // namespace ksv::platform
