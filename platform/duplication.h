// Desktop duplication: a graphics device on the default display adapter, the
// adapter's outputs by number, and for one duplicated output a stream of
// desktop images, each with the rectangles that changed (dirty) and the
// rectangles that moved since the image before, copied whole or by regions
// into a staging image that the processor can read.
//
// The objects form a chain: a DuplicationDevice opens the adapter, the
// adapter gives outputs, an output is duplicated on the device, and the
// duplication hands out one acquired image at a time. Every object may be
// released in any order; an object made by another must not outlive the
// backend that made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/display.h"
#include "platform/status_codes.h"

namespace ksv::platform {

// The display adapter's own description (UTF-16 code units) and its PCI
// vendor id (0 when not known).
struct AdapterDescription {
    std::wstring description;
    uint32_t vendorId = 0;
};

// Where an output's image lies on the virtual screen.
struct OutputDescription {
    ScreenRect desktopCoordinates;
};

// How the output's image is turned on the display.
enum class OutputRotation : uint32_t {
    kUnspecified = 0,
    kIdentity = 1,
    kRotate90 = 2,
    kRotate180 = 3,
    kRotate270 = 4,
};

// The duplicated output: the size of its display mode (before any rotation)
// and its rotation.
struct DuplicationDescription {
    uint32_t modeWidth = 0;
    uint32_t modeHeight = 0;
    OutputRotation rotation = OutputRotation::kUnspecified;
};

// What came with an acquired image: the bytes needed to read all of its
// dirty and move rectangles together; 0 when it carries none (for instance
// when only the pointer moved, or for the first image of a duplication).
struct AcquiredImageInfo {
    uint32_t totalMetadataBufferSize = 0;
};

// A moved area: the pixels now in destination came from the rectangle of
// the same size whose top-left is (sourceX, sourceY) in the previous image.
// Laid out as the rectangle buffers of the duplication expect: 24 bytes.
struct MoveRect {
    int32_t sourceX = 0;
    int32_t sourceY = 0;
    ScreenRect destination;
};
static_assert(sizeof(ScreenRect) == 16, "dirty rectangles are read into buffers of 16-byte entries");
static_assert(sizeof(MoveRect) == 24, "move rectangles are read into buffers of 24-byte entries");

// The processor's view of a staging image while it is mapped.
struct MappedImage {
    const uint8_t* data = nullptr;
    // Bytes from the start of one row to the start of the next.
    uint32_t rowPitch = 0;
};

// An acquired desktop image as the device can copy it.
class DesktopTexture {
public:
    virtual ~DesktopTexture() = default;
};

// The desktop image that the duplication handed out; it stays the
// duplication's current image until ReleaseImage.
class AcquiredImage {
public:
    virtual ~AcquiredImage() = default;
    // The image as a texture of 32-bit B, G, R, A pixels; null when it cannot
    // be read as one.
    virtual std::unique_ptr<DesktopTexture> OpenTexture() = 0;
};

// A B, G, R, A image in memory that the processor can read, the target of the
// device's copies.
class StagingImage {
public:
    virtual ~StagingImage() = default;
    // False when the image cannot be mapped now; mapped stays untouched then.
    virtual bool Map(MappedImage& mapped) = 0;
    virtual void Unmap() = 0;
};

class OutputDuplication {
public:
    virtual ~OutputDuplication() = default;

    // False when the description cannot be read; description then holds
    // whatever it held before.
    virtual bool Describe(DuplicationDescription& description) = 0;

    // Waits up to timeoutMs for a desktop image newer than the last one
    // handed out. duplication::kOk with the image and its info;
    // duplication::kWaitTimeout when nothing new came in time; any other
    // status is a failure (the duplication then usually has to be made
    // again). Only one image may be held at a time.
    virtual uint32_t AcquireNextImage(uint32_t timeoutMs, AcquiredImageInfo& info,
                                      std::unique_ptr<AcquiredImage>& image) = 0;
    // The held image's dirty rectangles (in the output's own pixels, (0, 0)
    // its top-left), written into buffer of bufferBytes bytes; bytesWritten
    // gets the bytes written, or on duplication::kMoreData the bytes needed.
    virtual uint32_t DirtyRects(ScreenRect* buffer, uint32_t bufferBytes, uint32_t& bytesWritten) = 0;
    // The held image's move rectangles, the same way.
    virtual uint32_t MoveRects(MoveRect* buffer, uint32_t bufferBytes, uint32_t& bytesWritten) = 0;
    // Gives the held image back, so that the next one can be acquired.
    virtual uint32_t ReleaseImage() = 0;
};

class DisplayOutput {
public:
    virtual ~DisplayOutput() = default;
    virtual bool Describe(OutputDescription& description) = 0;
};

class DisplayAdapter {
public:
    virtual ~DisplayAdapter() = default;
    // False when the description cannot be read.
    virtual bool Describe(AdapterDescription& description) = 0;
    // Output number `number` of this adapter (0, 1, 2 ...) that can be
    // duplicated; null when there is none.
    virtual std::unique_ptr<DisplayOutput> OutputAt(uint32_t number) = 0;
};

// Why the device's adapter could not be opened.
enum class AdapterOpenResult {
    kOpened,
    // The device has no display-interface side to ask for its adapter.
    kNoDisplayInterface,
    // The display interface answered but gave no adapter.
    kNoAdapter,
};

// A graphics device on the default adapter that handles B, G, R, A images.
class DuplicationDevice {
public:
    virtual ~DuplicationDevice() = default;

    virtual AdapterOpenResult OpenAdapter(std::unique_ptr<DisplayAdapter>& adapter) = 0;
    // Starts duplicating output (one of this device's adapter) on this
    // device: duplication::kOk with the duplication in made, else the
    // failure status.
    virtual uint32_t Duplicate(DisplayOutput& output, std::unique_ptr<OutputDuplication>& made) = 0;
    // A staging image of width x height pixels; null when it cannot be made.
    virtual std::unique_ptr<StagingImage> CreateStagingImage(uint32_t width, uint32_t height) = 0;

    // Copies the whole texture into target at (0, 0), as much as fits.
    virtual void CopyWhole(StagingImage& target, DesktopTexture& source) = 0;
    // Copies the texture's pixels inside box into target with box's top-left
    // at (x, y). Parts outside either image are left out.
    virtual void CopyRegion(StagingImage& target, uint32_t x, uint32_t y, DesktopTexture& source,
                            const ScreenRect& box) = 0;
};

class Duplication {
public:
    virtual ~Duplication() = default;
    // A device on the default adapter; null when none can be made.
    virtual std::unique_ptr<DuplicationDevice> CreateDevice() = 0;
};

// The duplication in force: the machine's own unless a test installed another.
Duplication& GetDuplication();
// Installs a duplication for the whole process; null puts the machine's back.
// The installed duplication must outlive every use.
void InstallDuplication(Duplication* duplication);

}  // namespace ksv::platform
