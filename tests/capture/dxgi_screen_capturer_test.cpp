#include "capture/dxgi_screen_capturer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/desktop_attachment.h"
#include "capture/matrox_g200.h"
#include "capture/shared_screen_capturer.h"
#include "platform/status_codes.h"
#include "tests/support/capturer_factories.h"
#include "tests/support/sim_capture_machine.h"

namespace ksv::agent {
namespace {

using platform::MoveRect;
using Mode = platform::DuplicationDescription;
using platform::OutputRotation;
using platform::ScreenRect;
using platform::sim::SimOutput;
using test_support::PixelAt;
using test_support::ScreenPattern;
namespace status = platform::duplication;

// Monitors of modest size keep the many simulated machines quick.
const ScreenRect kPrimary{0, 0, 640, 360};
const ScreenRect kLeftOfPrimary{-640, 0, 0, 360};
// Small enough that whole-frame comparisons stay quick.
const ScreenRect kSmall{0, 0, 320, 200};

std::vector<std::string> CallsStartingWith(const std::vector<std::string>& calls, const std::string& prefix) {
    std::vector<std::string> matching;
    for (const std::string& call : calls) {
        if (call.rfind(prefix, 0) == 0) matching.push_back(call);
    }
    return matching;
}

// A capturer of the machine's one small monitor that has taken its first
// (whole) image; null, with the failure added, when either step fails.
std::unique_ptr<ScreenCapturer> StartOnSmallMonitor(test_support::SimCaptureMachine& machine, CapturedFrame& frame) {
    machine.SetMonitors({kSmall});
    std::string error;
    auto capturer = CreateDxgiCapturer(0, error);
    if (!capturer) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    machine.duplication().PushImage();
    if (!capturer->Capture(frame)) {
        ADD_FAILURE() << "the first capture failed";
        return nullptr;
    }
    return capturer;
}

class DxgiScreenCapturerTest : public ::testing::Test {
protected:
    std::unique_ptr<ScreenCapturer> Create(int monitor) {
        std::string error;
        auto capturer = CreateDxgiCapturer(monitor, error);
        EXPECT_TRUE(capturer) << error;
        return capturer;
    }

    // The frame must show output 0's desktop image exactly.
    void ExpectShowsOutput(const CapturedFrame& frame) {
        int mismatches = 0;
        for (int y = 0; y < frame.height; ++y) {
            for (int x = 0; x < frame.width; ++x) {
                const uint32_t expected = machine.duplication().OutputPixel(0, x, y);
                if (PixelAt(frame.pixels, frame.width, x, y) != expected && mismatches++ < 5) {
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex
                                  << PixelAt(frame.pixels, frame.width, x, y) << " instead of " << expected;
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }

    test_support::SimCaptureMachine machine;
};

TEST(MatroxG200Test, NeedsG200AndMatroxByNameOrVendor) {
    struct Case {
        const char* description;
        int vendorId;
        bool matches;
    };
    const Case cases[] = {
        {"Matrox G200eW3 (Nuvoton) WDDM 2.0", 0, true},
        {"mAtRoX g200ER", 0, true},
        {"MGA G200e", kMatroxVendorId, true},
        {"G200", kMatroxVendorId, true},
        {"MGA G200e", 0, false},
        {"Matrox G400", kMatroxVendorId, false},
        {"Matrox G20", kMatroxVendorId, false},
        {"", kMatroxVendorId, false},
        {"Simulated Display Adapter", 0x1AB8, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsMatroxG200(c.description, c.vendorId), c.matches) << c.description << " " << c.vendorId;
    }
}

TEST(DxgiScreenCapturerSetUpTest, RefusesEachUnreliableOrBrokenSetUpWithItsReason) {
    struct Case {
        const char* name;
        std::function<void(test_support::SimCaptureMachine&)> arrange;
        int monitor;
        const char* error;
    };
    const auto matroxDevice = [](std::wstring description, std::wstring deviceId) {
        return [=](test_support::SimCaptureMachine& m) {
            m.display().SetDisplayDevices({{L"Simulated Display Adapter", L"PCI\\VEN_1AB8&DEV_0010"},
                                           {description, deviceId}});
        };
    };
    const auto withOutput = [](SimOutput output) {
        return [=](test_support::SimCaptureMachine& m) { m.duplication().SetOutputs({output}, ScreenPattern); };
    };
    const Case cases[] = {
        {"a Matrox G200 by its vendor id", matroxDevice(L"MGA G200eH", L"PCI\\VEN_102B&DEV_0533"), 0,
         "Desktop Duplication is unreliable on the installed Matrox G200 display adapter"},
        {"a Matrox G200 by its lower-case vendor id", matroxDevice(L"mga g200e", L"pci\\ven_102b&dev_0522"), 0,
         "Desktop Duplication is unreliable on the installed Matrox G200 display adapter"},
        {"a Matrox G200 by its name", matroxDevice(L"Matrox G200eR2", L""), 0,
         "Desktop Duplication is unreliable on the installed Matrox G200 display adapter"},
        {"all displays over two monitors",
         [](test_support::SimCaptureMachine& m) { m.SetMonitors({kPrimary, kLeftOfPrimary}); }, -1,
         "all-displays capture spans multiple outputs"},
        {"no device", [](test_support::SimCaptureMachine& m) { m.duplication().SetDeviceCreationFails(true); }, 0,
         "could not create a D3D11 device"},
        {"no display interface",
         [](test_support::SimCaptureMachine& m) {
             m.duplication().SetAdapterOpenResult(platform::AdapterOpenResult::kNoDisplayInterface);
         },
         0, "could not query IDXGIDevice"},
        {"no adapter",
         [](test_support::SimCaptureMachine& m) {
             m.duplication().SetAdapterOpenResult(platform::AdapterOpenResult::kNoAdapter);
         },
         0, "could not get the DXGI adapter"},
        {"the default adapter is a Matrox G200",
         [](test_support::SimCaptureMachine& m) {
             m.duplication().SetAdapter(platform::AdapterDescription{L"Matrox G200eW3 (Nuvoton) WDDM 2.0", 0x102B});
         },
         0, "Desktop Duplication is unreliable on Matrox G200eW3 (Nuvoton) WDDM 2.0"},
        {"the adapter has no output of that number",
         [](test_support::SimCaptureMachine& m) {
             m.SetMonitors({kPrimary, kLeftOfPrimary});
             m.duplication().SetOutputs({SimOutput{kPrimary}}, ScreenPattern);
         },
         1, "could not find a DXGI output"},
        {"the output is held elsewhere", withOutput({kPrimary, std::nullopt, false, status::kNotCurrentlyAvailable}), 0,
         "DuplicateOutput failed (another process may already hold it, or the secure desktop is up)"},
        {"rotated by 90 degrees", withOutput({kPrimary, Mode{360, 640, OutputRotation::kRotate90}}), 0,
         "the display is rotated, which Desktop Duplication does not apply"},
        {"rotated by 180 degrees", withOutput({kPrimary, Mode{640, 360, OutputRotation::kRotate180}}), 0,
         "the display is rotated, which Desktop Duplication does not apply"},
        {"rotated by 270 degrees", withOutput({kPrimary, Mode{360, 640, OutputRotation::kRotate270}}), 0,
         "the display is rotated, which Desktop Duplication does not apply"},
        {"a mode smaller than the desktop", withOutput({kPrimary, Mode{640, 358, OutputRotation::kIdentity}}), 0,
         "the duplicated surface is smaller than the desktop"},
        {"no staging image", [](test_support::SimCaptureMachine& m) { m.duplication().SetStagingCreationFails(true); },
         0, "could not create the staging texture"},
        {"no export buffer", [](test_support::SimCaptureMachine& m) { m.surfaces().SetSurfaceCreationFails(true); }, 0,
         "could not create the export buffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::SimCaptureMachine machine;
        machine.SetMonitors({kPrimary});
        c.arrange(machine);
        std::string error;
        EXPECT_EQ(CreateDxgiCapturer(c.monitor, error), nullptr);
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(DesktopDuplicationWorkedOn(c.monitor));
        // Whatever the failed set-up had made is released.
        EXPECT_EQ(machine.duplication().LiveDevices(), 0);
        EXPECT_EQ(machine.duplication().LiveDuplications(), 0);
        EXPECT_EQ(machine.duplication().LiveStagingImages(), 0);
        EXPECT_EQ(machine.surfaces().LiveSurfaces(), 0);
    }
}

TEST(DxgiScreenCapturerSetUpTest, SetUpsThatAreNotRefused) {
    struct Case {
        const char* name;
        std::function<void(test_support::SimCaptureMachine&)> arrange;
    };
    const Case cases[] = {
        {"G200 without Matrox in name or id",
         [](test_support::SimCaptureMachine& m) { m.display().SetDisplayDevices({{L"MGA G200e", L"PCI\\VEN_1AB8"}}); }},
        {"a Matrox vendor id of another spelling",
         [](test_support::SimCaptureMachine& m) { m.display().SetDisplayDevices({{L"MGA G200e", L"PCI\\Ven_102B"}}); }},
        {"an adapter whose description cannot be read",
         [](test_support::SimCaptureMachine& m) { m.duplication().SetAdapter(std::nullopt); }},
        {"no rotation given",
         [](test_support::SimCaptureMachine& m) {
             m.duplication().SetOutputs({{kPrimary, Mode{640, 360, OutputRotation::kUnspecified}}}, ScreenPattern);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::SimCaptureMachine machine;
        machine.SetMonitors({kPrimary});
        c.arrange(machine);
        std::string error;
        EXPECT_NE(CreateDxgiCapturer(0, error), nullptr) << error;
    }
}

TEST_F(DxgiScreenCapturerTest, TheAreaIsTheOutputOfTheSameNumberOnTheDefaultAdapter) {
    // The sorted monitor list holds the left monitor at 0, but the adapter
    // lists the primary first: index 0 duplicates the primary.
    machine.SetMonitors({kPrimary, kLeftOfPrimary});
    machine.duplication().SetOutputs({SimOutput{kPrimary}, SimOutput{kLeftOfPrimary}}, ScreenPattern);
    auto first = Create(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Left(), 0);
    EXPECT_EQ(first->Width(), 640);
    EXPECT_EQ(first->MonitorIndex(), 0);
    EXPECT_TRUE(first->IsDesktopDuplication());
    auto second = Create(1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Left(), -640);
    EXPECT_EQ(second->Top(), 0);
    EXPECT_EQ(second->Height(), 360);
    EXPECT_EQ(second->MonitorIndex(), 1);
}

TEST_F(DxgiScreenCapturerTest, AllDisplaysOfOneMonitorAndMissingIndicesTakeOutputZero) {
    machine.SetMonitors({{100, 50, 1465, 817}});
    for (int monitor : {-1, 5}) {
        SCOPED_TRACE(monitor);
        machine.duplication().ClearCalls();
        auto capturer = Create(monitor);
        ASSERT_TRUE(capturer);
        EXPECT_EQ(capturer->MonitorIndex(), -1);
        EXPECT_EQ(capturer->Left(), 100);
        EXPECT_EQ(capturer->Top(), 50);
        // Odd extents are made even; the staging image keeps the mode's size.
        EXPECT_EQ(capturer->Width(), 1364);
        EXPECT_EQ(capturer->Height(), 766);
        const std::vector<std::string> calls = machine.duplication().Calls();
        EXPECT_EQ(CallsStartingWith(calls, "output"), std::vector<std::string>{"output 0"});
        EXPECT_EQ(CallsStartingWith(calls, "create-staging"), std::vector<std::string>{"create-staging 1365x767"});
    }
    // The record holds the indices as asked for.
    EXPECT_TRUE(DesktopDuplicationWorkedOn(-1));
    EXPECT_TRUE(DesktopDuplicationWorkedOn(5));
    EXPECT_FALSE(DesktopDuplicationWorkedOn(0));
}

TEST_F(DxgiScreenCapturerTest, WithoutAModeOrOutputCoordinatesTheMonitorAreaGivesTheSizes) {
    machine.SetMonitors({{0, 0, 1281, 721}});
    SimOutput output{{0, 0, 999, 555}};
    output.describeFails = true;
    output.mode = Mode{0, 0, OutputRotation::kIdentity};
    machine.duplication().SetOutputs({output}, ScreenPattern);
    auto capturer = Create(0);
    ASSERT_TRUE(capturer);
    EXPECT_EQ(capturer->Width(), 1280);
    EXPECT_EQ(capturer->Height(), 720);
    EXPECT_EQ(CallsStartingWith(machine.duplication().Calls(), "create-staging"),
              std::vector<std::string>{"create-staging 1281x721"});
}

TEST_F(DxgiScreenCapturerTest, TheFirstImageIsWholeAndLaterOnlyTheDirtyRectanglesAreCopied) {
    machine.SetMonitors({kSmall});
    auto capturer = Create(0);
    ASSERT_TRUE(capturer);

    // The first image reports rectangles, but is copied whole.
    machine.duplication().PushImage({{10, 10, 20, 20}});
    machine.duplication().ClearCalls();
    CapturedFrame frame;
    ASSERT_TRUE(capturer->Capture(frame));
    EXPECT_FALSE(frame.unchanged);
    ASSERT_EQ(frame.width, 320);
    ASSERT_EQ(frame.height, 200);
    ASSERT_EQ(frame.size, 320u * 200u * 4u);
    ExpectShowsOutput(frame);
    EXPECT_EQ(machine.duplication().Calls(),
              (std::vector<std::string>{"acquire 20", "open-texture", "copy-whole", "map", "unmap", "release-image"}));

    // Three areas change, but only two are reported: the third must not show.
    machine.duplication().FillOutputRect(0, {5, 6, 25, 30}, 0xFF112233u);
    machine.duplication().FillOutputRect(0, {300, 190, 320, 200}, 0xFF445566u);
    machine.duplication().FillOutputRect(0, {100, 100, 101, 101}, 0xFF778899u);
    machine.duplication().PushImage({{5, 6, 25, 30}, {300, 190, 330, 210}});
    machine.duplication().ClearCalls();
    ASSERT_TRUE(capturer->Capture(frame));
    EXPECT_FALSE(frame.unchanged);
    EXPECT_EQ(machine.duplication().Calls(),
              (std::vector<std::string>{"acquire 20", "open-texture", "dirty-rects 128", "move-rects 192",
                                        "copy-region 5,6 5,6,25,30", "copy-region 300,190 300,190,320,200", "map",
                                        "unmap", "release-image"}));
    EXPECT_EQ(PixelAt(frame.pixels, 320, 5, 6), 0xFF112233u);
    EXPECT_EQ(PixelAt(frame.pixels, 320, 24, 29), 0xFF112233u);
    EXPECT_EQ(PixelAt(frame.pixels, 320, 25, 29), ScreenPattern(25, 29));
    EXPECT_EQ(PixelAt(frame.pixels, 320, 319, 199), 0xFF445566u);
    EXPECT_EQ(PixelAt(frame.pixels, 320, 100, 100), ScreenPattern(100, 100));

    // An image that only the pointer changed carries no rectangles.
    machine.duplication().PushImage();
    machine.duplication().ClearCalls();
    ASSERT_TRUE(capturer->Capture(frame));
    EXPECT_FALSE(frame.unchanged);
    EXPECT_EQ(CallsStartingWith(machine.duplication().Calls(), "copy"), std::vector<std::string>{"copy-whole"});
    ExpectShowsOutput(frame);
    EXPECT_EQ(machine.duplication().HeldImages(), 0);
}

TEST_F(DxgiScreenCapturerTest, ManyOrLargeRectanglesAreCopiedWhole) {
    struct Case {
        const char* name;
        std::vector<ScreenRect> dirty;
        std::vector<MoveRect> moves;
        bool whole;
    };
    std::vector<ScreenRect> nine;
    for (int i = 0; i < 9; ++i) nine.push_back({i * 10, 0, i * 10 + 5, 5});
    const std::vector<ScreenRect> eight(nine.begin(), nine.begin() + 8);
    // 320 x 200 = 64000 pixels: 32000 is exactly half.
    const Case cases[] = {
        {"eight small rectangles", eight, {}, false},
        {"nine rectangles", nine, {}, true},
        {"exactly half the area", {{0, 0, 320, 100}}, {}, false},
        {"a pixel row more than half", {{0, 0, 320, 101}}, {}, true},
        {"two complete overlaps of 30% count 60%", {{0, 0, 320, 60}, {0, 0, 320, 60}}, {}, true},
        {"moves count with the dirty rectangles", {{0, 0, 320, 60}}, {{0, 100, {0, 0, 320, 60}}}, true},
        {"clipping to the frame comes first", {{-1000, -1000, 1000, 100}}, {}, false},
        {"nothing left after clipping", {{400, 0, 500, 10}}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::SimCaptureMachine local;
        CapturedFrame frame;
        auto capturer = StartOnSmallMonitor(local, frame);
        ASSERT_TRUE(capturer);
        local.duplication().PushImage(c.dirty, c.moves);
        local.duplication().ClearCalls();
        ASSERT_TRUE(capturer->Capture(frame));
        const std::vector<std::string> copies = CallsStartingWith(local.duplication().Calls(), "copy");
        if (c.whole) {
            EXPECT_EQ(copies, std::vector<std::string>{"copy-whole"});
        } else {
            EXPECT_FALSE(copies.empty());
            EXPECT_EQ(std::count(copies.begin(), copies.end(), "copy-whole"), 0);
        }
    }
}

TEST_F(DxgiScreenCapturerTest, MovedAreasAreTakenFromTheNewImageEvenWhenTheyOverlapTheirSource) {
    machine.SetMonitors({kSmall});
    machine.duplication().SetRowPadding(48);
    auto capturer = Create(0);
    ASSERT_TRUE(capturer);
    CapturedFrame frame;
    machine.duplication().PushImage();
    ASSERT_TRUE(capturer->Capture(frame));

    // A scroll by 7 rows up inside a window (source and destination
    // overlap), the row it uncovers redrawn, and a block moved to the right
    // by 3 pixels, overlapping itself too.
    machine.duplication().MoveOutputRect(0, {20, 27, 120, 127}, 20, 20);
    machine.duplication().FillOutputRect(0, {20, 120, 120, 127}, 0xFF0000FFu);
    machine.duplication().MoveOutputRect(0, {200, 50, 260, 90}, 203, 50);
    machine.duplication().PushImage({{20, 120, 120, 127}},
                                    {{20, 27, {20, 20, 120, 120}}, {200, 50, {203, 50, 263, 90}}});
    ASSERT_TRUE(capturer->Capture(frame));
    EXPECT_FALSE(frame.unchanged);
    ExpectShowsOutput(frame);
    EXPECT_EQ(CallsStartingWith(machine.duplication().Calls(), "copy-region"),
              (std::vector<std::string>{"copy-region 20,120 20,120,120,127", "copy-region 20,20 20,20,120,120",
                                        "copy-region 203,50 203,50,263,90"}));
}

TEST_F(DxgiScreenCapturerTest, ATimeOutGivesTheLastImageUnchanged) {
    machine.SetMonitors({kSmall});
    auto capturer = Create(0);
    ASSERT_TRUE(capturer);
    CapturedFrame frame;
    machine.duplication().PushImage();
    ASSERT_TRUE(capturer->Capture(frame));
    const std::vector<uint8_t> before(frame.pixels, frame.pixels + frame.size);

    machine.duplication().FillOutputRect(0, {0, 0, 50, 50}, 0xFF010203u);  // not yet reported
    machine.duplication().PushTimeout();
    machine.duplication().ClearCalls();
    CapturedFrame still;
    ASSERT_TRUE(capturer->Capture(still));
    EXPECT_TRUE(still.unchanged);
    EXPECT_EQ(still.width, 320);
    EXPECT_EQ(still.size, before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), still.pixels));
    EXPECT_EQ(machine.duplication().Calls(), std::vector<std::string>{"acquire 20"});
}

TEST_F(DxgiScreenCapturerTest, FailuresReturnFalseAndTheNextImageIsCopiedWhole) {
    struct Case {
        const char* name;
        std::function<void(test_support::SimCaptureMachine&)> fail;
        std::function<void(test_support::SimCaptureMachine&)> recover;
    };
    const Case cases[] = {
        {"the duplication is lost",
         [](test_support::SimCaptureMachine& m) { m.duplication().PushFailure(status::kAccessLost); }, nullptr},
        {"an acquire out of turn",
         [](test_support::SimCaptureMachine& m) { m.duplication().PushFailure(status::kInvalidCall); }, nullptr},
        {"the image cannot be read as a texture",
         [](test_support::SimCaptureMachine& m) {
             platform::sim::SimAcquire step;
             step.dirty = {{0, 0, 4, 4}};
             step.textureFails = true;
             m.duplication().PushAcquire(step);
         },
         nullptr},
        {"the staging image cannot be mapped",
         [](test_support::SimCaptureMachine& m) {
             m.duplication().SetMapFails(true);
             m.duplication().PushImage({{0, 0, 4, 4}});
         },
         [](test_support::SimCaptureMachine& m) { m.duplication().SetMapFails(false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::SimCaptureMachine local;
        CapturedFrame frame;
        auto capturer = StartOnSmallMonitor(local, frame);
        ASSERT_TRUE(capturer);

        local.duplication().FillOutputRect(0, {100, 100, 140, 140}, 0xFFABCDEFu);
        c.fail(local);
        CapturedFrame failed;
        failed.width = -5;
        EXPECT_FALSE(capturer->Capture(failed));
        EXPECT_EQ(failed.width, -5);
        EXPECT_EQ(failed.pixels, nullptr);
        EXPECT_EQ(local.duplication().HeldImages(), 0);
        if (c.recover) c.recover(local);

        // The next image reports a small rectangle elsewhere, but the change
        // that was missed must show too.
        local.duplication().PushImage({{0, 0, 4, 4}});
        local.duplication().ClearCalls();
        ASSERT_TRUE(capturer->Capture(frame));
        EXPECT_EQ(CallsStartingWith(local.duplication().Calls(), "copy"), std::vector<std::string>{"copy-whole"});
        EXPECT_EQ(PixelAt(frame.pixels, 320, 120, 120), 0xFFABCDEFu);
    }
}

TEST_F(DxgiScreenCapturerTest, RectanglesThatCannotBeReadMeanAWholeCopy) {
    struct Case {
        const char* name;
        platform::sim::SimAcquire step;
    };
    platform::sim::SimAcquire dirtyFails;
    dirtyFails.dirty = {{0, 0, 4, 4}};
    dirtyFails.dirtyRectsStatus = status::kAccessLost;
    platform::sim::SimAcquire movesFail;
    movesFail.dirty = {{0, 0, 4, 4}};
    movesFail.moveRectsStatus = status::kAccessLost;
    platform::sim::SimAcquire tooManyForTheBuffer;
    tooManyForTheBuffer.moves.assign(9, MoveRect{0, 0, {0, 0, 2, 2}});
    for (const Case& c : {Case{"dirty rectangles", dirtyFails}, Case{"move rectangles", movesFail},
                          Case{"more moves than the buffer holds", tooManyForTheBuffer}}) {
        SCOPED_TRACE(c.name);
        test_support::SimCaptureMachine local;
        CapturedFrame frame;
        auto capturer = StartOnSmallMonitor(local, frame);
        ASSERT_TRUE(capturer);
        local.duplication().PushAcquire(c.step);
        local.duplication().ClearCalls();
        ASSERT_TRUE(capturer->Capture(frame));
        EXPECT_FALSE(frame.unchanged);
        EXPECT_EQ(CallsStartingWith(local.duplication().Calls(), "copy"), std::vector<std::string>{"copy-whole"});
    }
}

TEST_F(DxgiScreenCapturerTest, BeforeTheFirstImageFramesShowTheSeededScreen) {
    machine.SetMonitors({kSmall});
    auto capturer = Create(0);
    ASSERT_TRUE(capturer);
    const std::vector<platform::sim::SimCopy> copies = machine.surfaces().Copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].width, 320);
    EXPECT_EQ(copies[0].height, 200);
    CapturedFrame frame;
    ASSERT_TRUE(capturer->Capture(frame));
    EXPECT_TRUE(frame.unchanged);
    EXPECT_EQ(PixelAt(frame.pixels, 320, 17, 33), ScreenPattern(17, 33));

    // A screen that cannot be read seeds black.
    machine.surfaces().SetCopyFailure(5u);
    auto unseeded = Create(0);
    ASSERT_TRUE(unseeded);
    ASSERT_TRUE(unseeded->Capture(frame));
    EXPECT_EQ(PixelAt(frame.pixels, 320, 17, 33), 0u);
}

class DxgiPointerTest : public DxgiScreenCapturerTest {
protected:
    static constexpr platform::CursorHandle kArrow = 7;

    void SetUp() override {
        // Off the virtual screen's origin, so that the capture's own origin
        // counts in the pointer's place.
        machine.SetMonitors({{100, 50, 420, 250}});
        platform::PointerImage arrow;
        arrow.width = 4;
        arrow.height = 4;
        arrow.hotspotX = 1;
        arrow.hotspotY = 2;
        arrow.argb.assign(16, kPointerColour);
        machine.cursor().AddShape(kArrow, arrow);
        MovePointer(150, 110);
        capturer = Create(0);
        ASSERT_TRUE(capturer);
        capturer->SetShowCursor(true);
    }

    void MovePointer(int x, int y) { machine.cursor().SetPointer({platform::kPointerShowing, kArrow, x, y}); }

    // The frame shows output 0 with the pointer's 4 x 4 square at (x, y).
    void ExpectPointerAt(const CapturedFrame& frame, int x, int y) {
        for (int row = 0; row < frame.height; ++row) {
            for (int column = 0; column < frame.width; ++column) {
                const bool under = column >= x && column < x + 4 && row >= y && row < y + 4;
                const uint32_t expected = under ? kPointerColour : machine.duplication().OutputPixel(0, column, row);
                ASSERT_EQ(PixelAt(frame.pixels, frame.width, column, row), expected) << column << "," << row;
            }
        }
    }

    static constexpr uint32_t kPointerColour = 0xFFFF00FFu;
    std::unique_ptr<ScreenCapturer> capturer;
};

TEST_F(DxgiPointerTest, ThePointerIsDrawnAtItsPlaceAndLeavesNoTrace) {
    CapturedFrame frame;
    machine.duplication().PushImage();
    ASSERT_TRUE(capturer->Capture(frame));
    ExpectPointerAt(frame, 49, 58);

    // The pointer moved and a small area changed elsewhere: the old pointer
    // image must go although only the rectangle is read from the screen.
    MovePointer(300, 150);
    machine.duplication().FillOutputRect(0, {0, 0, 8, 8}, 0xFF00FF00u);
    machine.duplication().PushImage({{0, 0, 8, 8}});
    machine.duplication().ClearCalls();
    ASSERT_TRUE(capturer->Capture(frame));
    EXPECT_EQ(CallsStartingWith(machine.duplication().Calls(), "copy"),
              std::vector<std::string>{"copy-region 0,0 0,0,8,8"});
    ExpectPointerAt(frame, 199, 98);

    // Turned off on a still screen: the next frame is new and without it.
    capturer->SetShowCursor(false);
    ASSERT_TRUE(capturer->Capture(frame));
    EXPECT_FALSE(frame.unchanged);
    ExpectShowsOutput(frame);
    ASSERT_TRUE(capturer->Capture(frame));
    EXPECT_TRUE(frame.unchanged);

    // And on again.
    capturer->SetShowCursor(true);
    ASSERT_TRUE(capturer->Capture(frame));
    EXPECT_FALSE(frame.unchanged);
    ExpectPointerAt(frame, 199, 98);
}

TEST_F(DxgiScreenCapturerTest, StartsInsideTheRegistryAndIsReleasedWithItsLastHolder) {
    machine.SetMonitors({kSmall});
    const CapturerFactory factory = test_support::MakeDxgiCapturer;
    {
        // The factory runs inside CapturerRegistryMutex and records the
        // monitor under DesktopDuplicationMonitorsMutex.
        auto first = SharedScreenCapturer::Open(0, factory);
        auto second = SharedScreenCapturer::Open(0, factory);
        ASSERT_TRUE(first && second);
        EXPECT_TRUE(first->IsDesktopDuplication());
        EXPECT_TRUE(DesktopDuplicationWorkedOn(0));
        EXPECT_EQ(machine.duplication().LiveDevices(), 1);
        machine.duplication().PushImage();
        CapturedFrame frame;
        ASSERT_TRUE(second->Capture(frame));
        ExpectShowsOutput(frame);
    }
    EXPECT_EQ(machine.duplication().LiveDevices(), 0);
    EXPECT_EQ(machine.duplication().LiveDuplications(), 0);
    EXPECT_EQ(machine.duplication().LiveStagingImages(), 0);
    // The record outlives every capturer.
    EXPECT_TRUE(DesktopDuplicationWorkedOn(0));
    ResetDesktopDuplicationMonitorsForTests();
    EXPECT_FALSE(DesktopDuplicationWorkedOn(0));
}

TEST_F(DxgiScreenCapturerTest, SharedOnManyThreadsWithThePointerAndRebuilds) {
    // The whole chain of locks: registry, then the duplication record inside
    // the factory; a state, then the hotspot cache inside a capture.
    machine.SetMonitors({{0, 0, 64, 64}, {64, 0, 128, 64}});
    platform::PointerImage shape;
    shape.width = 2;
    shape.height = 2;
    shape.argb.assign(4, 0xFFFFFFFFu);
    machine.cursor().AddShape(1, shape);
    machine.cursor().SetPointer({platform::kPointerShowing, 1, 60, 30});
    for (int i = 0; i < 600; ++i) {
        if (i % 3 == 0) machine.duplication().PushTimeout();
        else machine.duplication().PushImage({{i % 50, 0, i % 50 + 4, 4}});
    }
    const CapturerFactory factory = test_support::MakeDxgiCapturer;
    constexpr int kThreads = 4;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 60; ++round) {
                const int monitor = (t + round) % 2;
                auto holder = SharedScreenCapturer::Open(monitor, factory);
                if (!holder || !DesktopDuplicationWorkedOn(monitor)) {
                    ++failures;
                    continue;
                }
                holder->SetShowCursor(round % 2 == 0);
                for (int i = 0; i < 3; ++i) {
                    CapturedFrame frame;
                    if (!holder->Capture(frame) || frame.size != 64u * 64u * 4u) ++failures;
                }
                if (round % 20 == t) SharedScreenCapturer::Rebuild(monitor, factory);
            }
            DetachFromInputDesktop();
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(machine.duplication().LiveDevices(), 0);
    EXPECT_EQ(machine.duplication().HeldImages(), 0);
}

}  // namespace
}  // namespace ksv::agent
