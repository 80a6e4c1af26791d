// Desktop Duplication through DXGI. Under Wine there is either no Direct3D
// device (no GL context on the test's X server) or DuplicateOutput answers
// E_NOTIMPL: both are the road by which the capturer falls back to GDI, and
// both are checked here to come back as failures, never as a duplication.
// Where duplication works, one image is acquired and read back.
#include <gtest/gtest.h>

#include <string>

#include "capture/dxgi_screen_capturer.h"
#include "platform/duplication.h"
#include "platform/status_codes.h"
#include "tests/support/wine.h"

namespace ksv::platform {
namespace {

constexpr uint32_t kNotImplemented = 0x80004001;  // E_NOTIMPL

TEST(WindowsDuplication, AnOutputIsDuplicatedAndReadOrRefusedWithAFailure) {
    std::unique_ptr<DuplicationDevice> device = GetDuplication().CreateDevice();
    if (!device) GTEST_SKIP() << "no Direct3D 11 device here";
    std::unique_ptr<DisplayAdapter> adapter;
    ASSERT_EQ(device->OpenAdapter(adapter), AdapterOpenResult::kOpened);
    AdapterDescription description;
    EXPECT_TRUE(adapter->Describe(description));
    std::unique_ptr<DisplayOutput> output = adapter->OutputAt(0);
    ASSERT_TRUE(output);
    EXPECT_FALSE(adapter->OutputAt(64));
    OutputDescription area;
    ASSERT_TRUE(output->Describe(area));
    EXPECT_GT(area.desktopCoordinates.right, area.desktopCoordinates.left);

    std::unique_ptr<OutputDuplication> duplication;
    const uint32_t status = device->Duplicate(*output, duplication);
    if (test::RunningUnderWine()) {
        EXPECT_EQ(status, kNotImplemented);
        EXPECT_FALSE(duplication);
        return;
    }
    if (status != duplication::kOk) GTEST_SKIP() << "this session cannot be duplicated: " << std::hex << status;
    ASSERT_TRUE(duplication);
    DuplicationDescription mode;
    ASSERT_TRUE(duplication->Describe(mode));
    std::unique_ptr<StagingImage> staging = device->CreateStagingImage(mode.modeWidth, mode.modeHeight);
    ASSERT_TRUE(staging);
    // The first image of a duplication comes at once.
    AcquiredImageInfo info;
    std::unique_ptr<AcquiredImage> image;
    ASSERT_EQ(duplication->AcquireNextImage(500, info, image), duplication::kOk);
    std::unique_ptr<DesktopTexture> texture = image->OpenTexture();
    ASSERT_TRUE(texture);
    device->CopyWhole(*staging, *texture);
    MappedImage mapped;
    ASSERT_TRUE(staging->Map(mapped));
    EXPECT_GE(mapped.rowPitch, mode.modeWidth * 4);
    staging->Unmap();
    texture.reset();
    image.reset();
    EXPECT_EQ(duplication->ReleaseImage(), duplication::kOk);
}

TEST(WindowsDuplication, TheCapturerReportsWhyItCannotDuplicate) {
    std::string error;
    std::unique_ptr<agent::ScreenCapturer> capturer = agent::CreateDxgiCapturer(-1, error);
    if (!test::RunningUnderWine()) GTEST_SKIP() << "only Wine is known to refuse";
    EXPECT_FALSE(capturer);
    EXPECT_TRUE(error == "could not create a D3D11 device" ||
                error == "DuplicateOutput failed (another process may already hold it, or the secure desktop is up)")
        << error;
}

}  // namespace
}  // namespace ksv::platform
