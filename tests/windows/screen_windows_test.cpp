// The screen pieces of the Windows backend for real, on the desktop that the
// test runs on: the monitors and the virtual screen, the GDI blit of a window
// of a known colour, the pointer and its shape, absolute mouse input, the
// clipboard and the default data folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/clipboard.h"
#include "platform/cursor.h"
#include "platform/data_folder.h"
#include "platform/display.h"
#include "platform/input.h"
#include "platform/surface.h"

namespace ksv::platform {
namespace {

using namespace std::chrono_literals;

constexpr COLORREF kWindowColour = RGB(0x20, 0x90, 0xE0);
constexpr int kLeft = 120, kTop = 80, kWidth = 96, kHeight = 64;

void PumpMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

// A top-most borderless window filled with kWindowColour by its class brush.
class ColouredWindow {
public:
    ColouredWindow() {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hbrBackground = brush_;
        windowClass.lpszClassName = L"KsvColouredWindow";
        RegisterClassW(&windowClass);
        window_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"KsvColouredWindow", L"", WS_POPUP | WS_VISIBLE,
                                  kLeft, kTop, kWidth, kHeight, nullptr, nullptr, windowClass.hInstance, nullptr);
        UpdateWindow(window_);
        PumpMessages();
    }
    ~ColouredWindow() {
        DestroyWindow(window_);
        PumpMessages();
        DeleteObject(brush_);
    }
    HWND Handle() const { return window_; }

private:
    HBRUSH brush_ = CreateSolidBrush(kWindowColour);
    HWND window_ = nullptr;
};

MonitorHandle firstMonitor = 0;

bool KeepFirst(MonitorHandle monitor, void*, const ScreenRect*, void* counter) {
    if (++*static_cast<int*>(counter) == 1) firstMonitor = monitor;
    return true;
}

TEST(WindowsDisplay, MonitorsLieInTheVirtualScreen) {
    Display& display = GetDisplay();
    display.RequestSystemDpiAwareness();
    int count = 0;
    display.EnumerateMonitors(KeepFirst, &count);
    ASSERT_GE(count, 1);
    ScreenRect area;
    ASSERT_TRUE(display.MonitorArea(firstMonitor, area));
    const VirtualScreen screen = display.VirtualScreenArea();
    EXPECT_GT(screen.width, 0);
    EXPECT_GT(screen.height, 0);
    EXPECT_GE(area.left, screen.left);
    EXPECT_GE(area.top, screen.top);
    EXPECT_LE(area.right, screen.left + screen.width);
    EXPECT_LE(area.bottom, screen.top + screen.height);
    EXPECT_FALSE(display.MonitorArea(0, area));
    DisplayDevice device;
    EXPECT_TRUE(display.DisplayDeviceAt(0, device));
    EXPECT_FALSE(display.DisplayDeviceAt(1000, device));
}

TEST(WindowsSurfaces, BlitCopiesTheScreenOpaqueAndOutsideItBlack) {
    ColouredWindow window;
    Surfaces& surfaces = GetSurfaces();
    std::unique_ptr<ScreenContext> screen = surfaces.OpenScreen();
    ASSERT_NE(screen, nullptr);
    std::unique_ptr<Surface> surface = surfaces.CreateSurface(*screen, kWidth, kHeight);
    ASSERT_NE(surface, nullptr);
    ASSERT_NE(surface->Bits(), nullptr);

    const uint8_t expected[4] = {GetBValue(kWindowColour), GetGValue(kWindowColour), GetRValue(kWindowColour), 0xFF};
    size_t matching = 0;
    // The window reaches the screen a moment after it was drawn.
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
        uint32_t error = 0;
        ASSERT_TRUE(surfaces.CopyScreen(*screen, kLeft, kTop, kWidth, kHeight, *surface, error)) << error;
        matching = 0;
        for (size_t i = 0; i < static_cast<size_t>(kWidth) * kHeight; ++i) {
            if (std::memcmp(surface->Bits() + i * 4, expected, 4) == 0) ++matching;
        }
        if (matching == static_cast<size_t>(kWidth) * kHeight) break;
        PumpMessages();
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(matching, static_cast<size_t>(kWidth) * kHeight) << "pixels of the window copied exactly";

    // Half of this rectangle lies left of the virtual screen.
    const VirtualScreen virtualScreen = GetDisplay().VirtualScreenArea();
    uint32_t error = 0;
    ASSERT_TRUE(surfaces.CopyScreen(*screen, virtualScreen.left - kWidth / 2, kTop, kWidth, kHeight, *surface, error));
    const uint8_t black[4] = {0, 0, 0, 0xFF};
    EXPECT_EQ(std::memcmp(surface->Bits(), black, 4), 0);
    for (size_t i = 0; i < static_cast<size_t>(kWidth) * kHeight; ++i) ASSERT_EQ(surface->Bits()[i * 4 + 3], 0xFF);

    surfaces.FillBlack(*surface, kWidth, kHeight);
    for (size_t i = 0; i < static_cast<size_t>(kWidth) * kHeight * 4; ++i) ASSERT_EQ(surface->Bits()[i], 0);
}

TEST(WindowsPointer, AbsoluteMovesPlaceThePointerThatTheCursorReports) {
    const VirtualScreen screen = GetDisplay().VirtualScreenArea();
    const int targetX = screen.left + screen.width / 4;
    const int targetY = screen.top + screen.height / 2;
    const InputRecord move = InputRecord::Mouse(
        static_cast<int32_t>((static_cast<int64_t>(targetX - screen.left) * 65535 + screen.width / 2) / (screen.width - 1)),
        static_cast<int32_t>((static_cast<int64_t>(targetY - screen.top) * 65535 + screen.height / 2) / (screen.height - 1)),
        0, kMouseMove | kMouseAbsolute | kMouseVirtualDesk);
    ASSERT_EQ(GetInput().Inject(std::span<const InputRecord>(&move, 1)), 1u);

    PointerState state;
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
        ASSERT_TRUE(GetCursor().CurrentPointer(state));
        if (std::abs(state.x - targetX) <= 1 && std::abs(state.y - targetY) <= 1) break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_NEAR(state.x, targetX, 1);
    EXPECT_NEAR(state.y, targetY, 1);
    EXPECT_EQ(GetInput().Inject({}), 0u);
}

TEST(WindowsPointer, TheArrowHasItsHotspotAndDrawsOpaquely) {
    Cursor& cursor = GetCursor();
    const HCURSOR arrow = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    const CursorHandle handle = static_cast<CursorHandle>(reinterpret_cast<uintptr_t>(arrow));
    int32_t x = -1, y = -1;
    ASSERT_TRUE(cursor.Hotspot(handle, x, y));
    EXPECT_GE(x, 0);
    EXPECT_GE(y, 0);

    Surfaces& surfaces = GetSurfaces();
    std::unique_ptr<ScreenContext> screen = surfaces.OpenScreen();
    ASSERT_NE(screen, nullptr);
    std::unique_ptr<Surface> surface = surfaces.CreateSurface(*screen, 64, 64);
    ASSERT_NE(surface, nullptr);
    std::memset(surface->Bits(), 0x80, 64 * 64 * 4);
    cursor.Draw(*surface, 8, 8, handle);
    size_t changed = 0;
    for (size_t i = 0; i < 64 * 64; ++i) {
        const uint8_t* pixel = surface->Bits() + i * 4;
        if (pixel[0] != 0x80 || pixel[1] != 0x80 || pixel[2] != 0x80) {
            ++changed;
            EXPECT_EQ(pixel[3], 0xFF);
        }
    }
    EXPECT_GT(changed, 0u) << "the arrow drew nothing";
    EXPECT_EQ(std::memcmp(surface->Bits(), "\x80\x80\x80\x80", 4), 0) << "drawn outside its place";
}

TEST(WindowsClipboard, TextRoundTripsAndEveryChangeMovesTheSequenceNumber) {
    Clipboard& clipboard = GetClipboard();
    const uint32_t before = clipboard.SequenceNumber();
    ASSERT_TRUE(clipboard.OpenToChange());
    EXPECT_TRUE(clipboard.Empty());
    EXPECT_TRUE(clipboard.SetText(std::wstring(L"caf\x00E9 \xD83D\xDE00\0tail", 12)));
    clipboard.Close();
    EXPECT_NE(clipboard.SequenceNumber(), before);

    ASSERT_TRUE(clipboard.Open());
    EXPECT_EQ(clipboard.ReadText().text, std::wstring(L"caf\x00E9 \xD83D\xDE00"));  // up to the first NUL
    const uint32_t set = clipboard.SequenceNumber();
    EXPECT_TRUE(clipboard.Empty());
    EXPECT_EQ(clipboard.ReadText().text, std::nullopt);
    clipboard.Close();
    EXPECT_NE(clipboard.SequenceNumber(), set);
}

// The bound is on the UTF-8 form: a surrogate pair weighs four bytes, an
// unpaired surrogate three (its U+FFFD), so a text of exactly the bound is
// read and one byte more is refused with its size.
TEST(WindowsClipboard, TextLargerThanAMessageIsRefusedWithItsUtf8Size) {
    const size_t pairs = kMaxClipboardTextBytes / 4 - 1;
    std::wstring atBound;
    for (size_t i = 0; i < pairs; ++i) atBound += L"\xD83D\xDE00";
    atBound += L"\xDC00" L"a";  // 3 + 1 bytes
    const struct {
        std::wstring text;
        size_t refusedBytes;
    } cases[] = {{atBound, 0}, {atBound + L"b", kMaxClipboardTextBytes + 1}};
    Clipboard& clipboard = GetClipboard();
    for (const auto& c : cases) {
        ASSERT_TRUE(clipboard.OpenToChange());
        EXPECT_TRUE(clipboard.Empty());
        ASSERT_TRUE(clipboard.SetText(c.text));
        const ClipboardText read = clipboard.ReadText();
        clipboard.Close();
        EXPECT_EQ(read.refusedBytes, c.refusedBytes) << c.text.size();
        EXPECT_EQ(read.text.has_value(), c.refusedBytes == 0) << c.text.size();
        if (read.text) {
            EXPECT_EQ(read.text->size(), c.text.size());
        }
    }
}

// The clipboard keeps this program's text when it ends; a clipboard that no
// longer holds it is not this program's to speak for.
TEST(WindowsClipboard, OwnTextIsKeptAfterExitAndOthersAreNotOurs) {
    Clipboard& clipboard = GetClipboard();
    ASSERT_TRUE(clipboard.OpenToChange());
    EXPECT_TRUE(clipboard.Empty());
    EXPECT_TRUE(clipboard.SetText(L"viewer's text"));
    clipboard.Close();
    EXPECT_EQ(clipboard.KeepAfterExit(), ClipboardKeep::Kept);

    ASSERT_TRUE(clipboard.Open());
    EXPECT_TRUE(clipboard.Empty());
    clipboard.Close();
    EXPECT_EQ(clipboard.KeepAfterExit(), ClipboardKeep::NotOurs);
}

// A change belongs to a window of the changing thread while the clipboard is
// open, and that window is gone with the close; the text stays, for another
// thread to read, and emptying it there waits on nobody.
TEST(WindowsClipboard, AChangeIsOwnedByAWindowOfItsOwnThatGoesWithTheClose) {
    Clipboard& clipboard = GetClipboard();
    ASSERT_TRUE(clipboard.OpenToChange());
    EXPECT_TRUE(clipboard.Empty());
    HWND owner = GetClipboardOwner();
    EXPECT_NE(owner, nullptr);
    EXPECT_EQ(GetWindowThreadProcessId(owner, nullptr), GetCurrentThreadId());
    EXPECT_TRUE(clipboard.SetText(L"owned text"));
    clipboard.Close();
    EXPECT_FALSE(IsWindow(owner));

    std::wstring read;
    std::chrono::milliseconds emptying{0};
    std::thread other([&] {
        ASSERT_TRUE(OpenClipboard(nullptr));
        if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
            if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data))) {
                read = units;
                GlobalUnlock(data);
            }
        }
        const auto start = std::chrono::steady_clock::now();
        EmptyClipboard();
        emptying = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        CloseClipboard();
    });
    other.join();
    EXPECT_EQ(read, L"owned text");
    EXPECT_LT(emptying.count(), 1000);
}

TEST(WindowsDataFolder, IsTheAgentsFolderInProgramData) {
    EXPECT_EQ(DefaultDataFolder(), "C:/ProgramData/Kestrava");
}

}  // namespace
}  // namespace ksv::platform
