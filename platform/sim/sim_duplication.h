// A simulated desktop duplication for tests: a scripted default adapter with
// its outputs (each with its own desktop image), failures at every step of
// setting a duplication up, and a script of acquired images with their dirty
// and move rectangles, time-outs and failures. Every call is recorded, so a
// test can assert what was asked of the platform and what was copied.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/duplication.h"

namespace ksv::platform::sim {

struct SimOutput {
    ScreenRect desktopCoordinates;
    // The output's mode; a mode of 0 x 0 reports the coordinates' extent.
    DuplicationDescription mode{0, 0, OutputRotation::kIdentity};
    bool describeFails = false;
    // The status of duplicating it.
    uint32_t duplicateStatus = duplication::kOk;
};

// One step of the acquire script.
struct SimAcquire {
    // kOk hands out an image of the output's desktop as it is at that moment;
    // any other status is returned as it stands (kWaitTimeout: a time-out).
    uint32_t status = duplication::kOk;
    std::vector<ScreenRect> dirty;
    std::vector<MoveRect> moves;
    // Unless set, the metadata size is the bytes of the rectangles.
    std::optional<uint32_t> metadataSize;
    bool textureFails = false;
    // Reading the rectangles fails with this status.
    std::optional<uint32_t> dirtyRectsStatus;
    std::optional<uint32_t> moveRectsStatus;
};

class SimDuplication final : public Duplication {
public:
    SimDuplication();
    ~SimDuplication() override;

    std::unique_ptr<DuplicationDevice> CreateDevice() override;

    // Set-up of the machine.
    void SetDeviceCreationFails(bool fails);
    void SetAdapterOpenResult(AdapterOpenResult result);
    // The default adapter; nullopt: its description cannot be read.
    void SetAdapter(std::optional<AdapterDescription> description);
    // The adapter's outputs by number, each with a desktop image whose pixel
    // at the virtual-screen point (x, y) is pixel(x, y) (0xAARRGGBB).
    void SetOutputs(std::vector<SimOutput> outputs, const std::function<uint32_t(int32_t x, int32_t y)>& pixel);
    void SetStagingCreationFails(bool fails);
    void SetMapFails(bool fails);
    // Extra bytes at the end of each mapped row.
    void SetRowPadding(uint32_t bytes);

    // The desktop image of output `number`, in its own pixels.
    void FillOutputRect(uint32_t number, const ScreenRect& rect, uint32_t argb);
    // Moves the pixels of source to destination's top-left (as a scroll
    // does; source and destination may overlap).
    void MoveOutputRect(uint32_t number, const ScreenRect& source, int32_t toX, int32_t toY);
    uint32_t OutputPixel(uint32_t number, int32_t x, int32_t y) const;

    // Acquires take these steps in order; with none left, acquires time out.
    void PushAcquire(SimAcquire step);
    void PushImage(std::vector<ScreenRect> dirty = {}, std::vector<MoveRect> moves = {});
    void PushTimeout();
    void PushFailure(uint32_t status);

    // Every call so far, for instance "acquire 20", "dirty-rects 128",
    // "copy-whole", "copy-region 4,6 4,6,20,30", "map", "release-image".
    std::vector<std::string> Calls() const;
    void ClearCalls();
    int LiveDevices() const;
    int LiveDuplications() const;
    int LiveStagingImages() const;
    int HeldImages() const;

    // The state that the simulated objects share; not for tests.
    struct Internal;

private:
    std::unique_ptr<Internal> internal_;
};

class ScopedSimDuplication {
public:
    ScopedSimDuplication() { InstallDuplication(&duplication_); }
    ~ScopedSimDuplication() { InstallDuplication(nullptr); }
    ScopedSimDuplication(const ScopedSimDuplication&) = delete;
    ScopedSimDuplication& operator=(const ScopedSimDuplication&) = delete;
    SimDuplication& operator*() { return duplication_; }
    SimDuplication* operator->() { return &duplication_; }

private:
    SimDuplication duplication_;
};

}  // namespace ksv::platform::sim
