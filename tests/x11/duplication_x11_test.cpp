// Desktop duplication against a real X server: the damage that a drawing
// leaves is reported as its rectangle and copied byte for byte, a still
// screen times out, and a pointer move gives a new image with the pointer at
// its new place.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "capture/dxgi_screen_capturer.h"
#include "capture/gdi_screen_capturer.h"
#include "platform/duplication.h"
#include "platform/status_codes.h"

// Last: it brings Xlib, whose macros (None, Bool, Status) would clash with the
// headers above.
#include "tests/support/x11_screen_test.h"

#include <X11/Xutil.h>

namespace ksv::agent {
namespace {

namespace status = platform::duplication;

uint32_t Pattern(int x, int y) {
    return static_cast<uint32_t>(((x * 5 + y * 11) & 0xFF) << 16 | ((x ^ (y * 3)) & 0xFF) << 8 | ((x + y * 7) & 0xFF));
}

uint32_t PixelAt(const uint8_t* bgra, int width, int x, int y) {
    uint32_t value;
    std::memcpy(&value, bgra + (static_cast<size_t>(y) * width + x) * 4, 4);
    return value;
}

class DuplicationX11Test : public X11ScreenTest {
protected:
    void SetUp() override {
        OpenScreen(WindowKind::Drawn);
        if (!display_ || HasFatalFailure()) return;
        DrawPattern(Pattern);
        // The pointer rests in a corner, away from what the tests draw.
        WarpPointer(width_ - 40, height_ - 40);
    }

    std::vector<uint8_t> FullCapture() {
        std::string error;
        auto capturer = CreateGdiCapturer(0, error);
        EXPECT_TRUE(capturer) << error;
        if (!capturer) return {};
        CapturedFrame frame;
        EXPECT_TRUE(capturer->Capture(frame));
        return std::vector<uint8_t>(frame.pixels, frame.pixels + frame.size);
    }

    // Captures until the screen is still, so that what the set-up drew is out
    // of the way; false when it never settles.
    static bool CaptureUntilStill(ScreenCapturer& capturer, CapturedFrame& frame) {
        for (int i = 0; i < 50; ++i) {
            if (!capturer.Capture(frame)) return false;
            if (frame.unchanged) return true;
        }
        return false;
    }
};

TEST_F(DuplicationX11Test, ADrawnRectangleIsReportedAloneAndCopiedByteForByte) {
    std::string error;
    auto capturer = CreateDxgiCapturer(0, error);
    ASSERT_TRUE(capturer) << error;
    EXPECT_EQ(capturer->Width(), width_ & ~1);
    EXPECT_EQ(capturer->Height(), height_ & ~1);
    EXPECT_TRUE(DesktopDuplicationWorkedOn(0));

    CapturedFrame frame;
    ASSERT_TRUE(capturer->Capture(frame));
    EXPECT_FALSE(frame.unchanged);
    ASSERT_TRUE(CaptureUntilStill(*capturer, frame));
    std::vector<uint8_t> full = FullCapture();
    ASSERT_EQ(full.size(), frame.size);
    EXPECT_EQ(std::memcmp(full.data(), frame.pixels, frame.size), 0);

    FillRect(300, 200, 17, 9, 0x00C01080);
    FillRect(1500, 900, 3, 40, 0x00123456);
    ASSERT_TRUE(capturer->Capture(frame));
    EXPECT_FALSE(frame.unchanged);
    EXPECT_EQ(PixelAt(frame.pixels, frame.width, 300, 200), 0xFFC01080u);
    EXPECT_EQ(PixelAt(frame.pixels, frame.width, 1502, 939), 0xFF123456u);
    full = FullCapture();
    ASSERT_EQ(full.size(), frame.size);
    EXPECT_EQ(std::memcmp(full.data(), frame.pixels, frame.size), 0);

    // Nothing more happens: the same pixels, marked unchanged.
    ASSERT_TRUE(capturer->Capture(frame));
    EXPECT_TRUE(frame.unchanged);
    EXPECT_EQ(std::memcmp(full.data(), frame.pixels, frame.size), 0);
}

TEST_F(DuplicationX11Test, TheBackendReportsTheDamageAsRectanglesOfTheOutput) {
    platform::Duplication& duplication = platform::GetDuplication();
    auto device = duplication.CreateDevice();
    ASSERT_TRUE(device);
    std::unique_ptr<platform::DisplayAdapter> adapter;
    ASSERT_EQ(device->OpenAdapter(adapter), platform::AdapterOpenResult::kOpened);
    platform::AdapterDescription adapterDescription;
    EXPECT_TRUE(adapter->Describe(adapterDescription));
    EXPECT_FALSE(adapterDescription.description.empty());
    EXPECT_EQ(adapter->OutputAt(1), nullptr);
    auto output = adapter->OutputAt(0);
    ASSERT_TRUE(output);
    platform::OutputDescription outputDescription;
    ASSERT_TRUE(output->Describe(outputDescription));
    EXPECT_EQ(outputDescription.desktopCoordinates, (platform::ScreenRect{0, 0, width_, height_}));

    std::unique_ptr<platform::OutputDuplication> duplicated;
    ASSERT_EQ(device->Duplicate(*output, duplicated), status::kOk);
    platform::DuplicationDescription description;
    ASSERT_TRUE(duplicated->Describe(description));
    EXPECT_EQ(description.modeWidth, static_cast<uint32_t>(width_));
    EXPECT_EQ(description.modeHeight, static_cast<uint32_t>(height_));
    EXPECT_EQ(description.rotation, platform::OutputRotation::kIdentity);

    platform::AcquiredImageInfo info;
    std::unique_ptr<platform::AcquiredImage> image;
    // The first image is whole, without rectangles; a second is refused
    // while it is held.
    ASSERT_EQ(duplicated->AcquireNextImage(20, info, image), status::kOk);
    EXPECT_EQ(info.totalMetadataBufferSize, 0u);
    std::unique_ptr<platform::AcquiredImage> second;
    EXPECT_EQ(duplicated->AcquireNextImage(20, info, second), status::kInvalidCall);
    image.reset();
    ASSERT_EQ(duplicated->ReleaseImage(), status::kOk);
    EXPECT_EQ(duplicated->ReleaseImage(), status::kInvalidCall);

    // Still: a time-out after about the time asked for.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(duplicated->AcquireNextImage(50, info, image), status::kWaitTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));

    FillRect(640, 480, 25, 12, 0x00FF8000);
    ASSERT_EQ(duplicated->AcquireNextImage(20, info, image), status::kOk);
    platform::ScreenRect dirty[8];
    uint32_t bytes = 0;
    ASSERT_EQ(duplicated->DirtyRects(dirty, sizeof(dirty), bytes), status::kOk);
    ASSERT_EQ(bytes, sizeof(platform::ScreenRect));
    EXPECT_EQ(info.totalMetadataBufferSize, bytes);
    EXPECT_EQ(dirty[0], (platform::ScreenRect{640, 480, 665, 492}));
    platform::MoveRect moves[8];
    ASSERT_EQ(duplicated->MoveRects(moves, sizeof(moves), bytes), status::kOk);
    EXPECT_EQ(bytes, 0u);

    // The region copy lands at its place in the staging image.
    auto staging = device->CreateStagingImage(static_cast<uint32_t>(width_), static_cast<uint32_t>(height_));
    ASSERT_TRUE(staging);
    auto texture = image->OpenTexture();
    ASSERT_TRUE(texture);
    device->CopyRegion(*staging, 640, 480, *texture, dirty[0]);
    platform::MappedImage mapped;
    ASSERT_TRUE(staging->Map(mapped));
    EXPECT_EQ(mapped.rowPitch, static_cast<uint32_t>(width_) * 4);
    EXPECT_EQ(PixelAt(mapped.data, width_, 640, 480), 0xFFFF8000u);
    EXPECT_EQ(PixelAt(mapped.data, width_, 664, 491), 0xFFFF8000u);
    EXPECT_EQ(PixelAt(mapped.data, width_, 665, 491), 0u);  // outside the region: not copied
    staging->Unmap();

    // A region of many rows goes through the backend's band of scratch rows
    // in slices; every row lands at its own place, and nothing beside it.
    const platform::ScreenRect tall{3, 2, width_ - 5, height_ - 1};
    auto tallStaging = device->CreateStagingImage(static_cast<uint32_t>(width_), static_cast<uint32_t>(height_));
    ASSERT_TRUE(tallStaging);
    device->CopyRegion(*tallStaging, 3, 2, *texture, tall);
    ASSERT_TRUE(tallStaging->Map(mapped));
    int wrongRows = 0;
    for (int y = 0; y < height_; ++y) {
        const bool inside = y >= tall.top && y < tall.bottom;
        const bool rowRight =
            PixelAt(mapped.data, width_, 2, y) == 0u && PixelAt(mapped.data, width_, width_ - 5, y) == 0u &&
            PixelAt(mapped.data, width_, 3, y) == (inside ? 0xFF000000u | Pattern(3, y) : 0u) &&
            PixelAt(mapped.data, width_, width_ - 6, y) == (inside ? 0xFF000000u | Pattern(width_ - 6, y) : 0u);
        if (!rowRight) ++wrongRows;
    }
    EXPECT_EQ(wrongRows, 0);
    tallStaging->Unmap();
    texture.reset();
    image.reset();
    EXPECT_EQ(duplicated->ReleaseImage(), status::kOk);

    // Two small rectangles far apart come back one by one, not as one box.
    FillRect(10, 10, 4, 4, 0x00010101);
    FillRect(1000, 700, 4, 4, 0x00020202);
    ASSERT_EQ(duplicated->AcquireNextImage(20, info, image), status::kOk);
    ASSERT_EQ(duplicated->DirtyRects(dirty, sizeof(dirty), bytes), status::kOk);
    ASSERT_EQ(bytes, 2 * sizeof(platform::ScreenRect));
    EXPECT_EQ(dirty[0], (platform::ScreenRect{10, 10, 14, 14}));
    EXPECT_EQ(dirty[1], (platform::ScreenRect{1000, 700, 1004, 704}));
    // A buffer too small tells the bytes it needs.
    EXPECT_EQ(duplicated->DirtyRects(dirty, sizeof(platform::ScreenRect), bytes), status::kMoreData);
    EXPECT_EQ(bytes, 2 * sizeof(platform::ScreenRect));
    image.reset();
    EXPECT_EQ(duplicated->ReleaseImage(), status::kOk);

    // A pointer move damages nothing but gives an image without rectangles.
    WarpPointer(700, 500);
    ASSERT_EQ(duplicated->AcquireNextImage(20, info, image), status::kOk);
    EXPECT_EQ(info.totalMetadataBufferSize, 0u);
    image.reset();
    EXPECT_EQ(duplicated->ReleaseImage(), status::kOk);
    EXPECT_EQ(duplicated->AcquireNextImage(20, info, image), status::kWaitTimeout);
}

TEST_F(DuplicationX11Test, APointerMoveGivesAFrameWithThePointerAtItsNewPlace) {
    DefineRedPointer();  // 8 x 8, hotspot (3, 2)
    WarpPointer(500, 400);

    std::string error;
    auto capturer = CreateDxgiCapturer(0, error);
    ASSERT_TRUE(capturer) << error;
    capturer->SetShowCursor(true);
    CapturedFrame frame;
    ASSERT_TRUE(CaptureUntilStill(*capturer, frame));
    EXPECT_EQ(PixelAt(frame.pixels, frame.width, 497, 398), 0xFFFF0000u);

    WarpPointer(900, 600);
    ASSERT_TRUE(capturer->Capture(frame));
    EXPECT_FALSE(frame.unchanged);
    for (int y = 380; y < 620; ++y) {
        for (int x = 480; x < 920; ++x) {
            const bool underPointer = x >= 897 && x < 905 && y >= 598 && y < 606;
            ASSERT_EQ(PixelAt(frame.pixels, frame.width, x, y),
                      underPointer ? 0xFFFF0000u : (Pattern(x, y) | 0xFF000000u))
                << x << "," << y;
        }
    }

    // A drawing elsewhere is copied by its rectangle; the pointer stays where
    // it is and leaves nothing behind.
    FillRect(100, 100, 10, 10, 0x0000FF00);
    ASSERT_TRUE(capturer->Capture(frame));
    EXPECT_FALSE(frame.unchanged);
    EXPECT_EQ(PixelAt(frame.pixels, frame.width, 105, 105), 0xFF00FF00u);
    EXPECT_EQ(PixelAt(frame.pixels, frame.width, 900, 600), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(frame.pixels, frame.width, 497, 398), Pattern(497, 398) | 0xFF000000u);
}

}  // namespace
}  // namespace ksv::agent
