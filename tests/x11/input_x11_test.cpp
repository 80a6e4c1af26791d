// The input backend against a real X server: the pointer lands on the
// mapped pixel, and keys, Unicode text, buttons and wheels reach a focused
// window as the events a user would cause.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/input.h"

// Last: they bring Xlib, whose macros would clash with the headers above.
#include "tests/support/keyboard_layout.h"
#include "tests/support/x11_screen_test.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace ksv::platform {
namespace {

using namespace std::chrono_literals;

InputRecord Unit(uint16_t unit, bool up) { return InputRecord::Keyboard(0, unit, up ? kKeyUnicode | kKeyUp : kKeyUnicode); }
InputRecord Key(uint16_t vk, bool up) { return InputRecord::Keyboard(vk, 0, up ? kKeyUp : 0); }
constexpr uint32_t kAbsoluteMove = kMouseMove | kMouseVirtualDesk | kMouseAbsolute;

class InputX11Test : public agent::X11ScreenTest {
protected:
    void SetUp() override {
        OpenScreen(WindowKind::EventsOnly, KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask);
        if (!display_ || HasFatalFailure()) return;
        XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
        XSync(display_, False);
    }

    // Keycodes lent in a test go back before the next one looks at the map.
    void TearDown() override {
        GetInput().GiveBack();
        X11ScreenTest::TearDown();
    }

    void PointerAt(int& x, int& y) {
        ::Window root = 0, child = 0;
        int windowX = 0, windowY = 0;
        unsigned mask = 0;
        ASSERT_TRUE(XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &windowX, &windowY,
                                  &mask));
    }

    // The events of the window until count arrived or a few seconds passed.
    // Key presses are translated as they arrive, with the keyboard map that
    // was in force for each (mapping changes are followed in order).
    std::vector<XEvent> Events(size_t count, std::vector<std::string>* typed = nullptr) {
        std::vector<XEvent> events;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (events.size() < count && std::chrono::steady_clock::now() < deadline) {
            if (XPending(display_) == 0) {
                XSync(display_, False);
                if (XPending(display_) == 0) continue;
            }
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
                continue;
            }
            if (event.xany.window != window_) continue;
            if (event.type == KeyPress && typed) {
                char text[16] = {};
                KeySym keysym = 0;
                const int length = XLookupString(&event.xkey, text, sizeof text, &keysym, nullptr);
                typed->push_back(length > 0 ? std::string(text, static_cast<size_t>(length)) : std::to_string(keysym));
            }
            if (event.type == KeyPress || event.type == KeyRelease || event.type == ButtonPress ||
                event.type == ButtonRelease) {
                events.push_back(event);
            }
        }
        return events;
    }

    std::vector<KeySym> KeyboardMap() { return agent::ReadKeyboardMap(display_); }

    // The keycode whose first keysym is this one in the map as it is now.
    int KeycodeOf(KeySym keysym) {
        const std::vector<KeySym> map = KeyboardMap();
        int minKeycode = 0, maxKeycode = 0;
        XDisplayKeycodes(display_, &minKeycode, &maxKeycode);
        const size_t perKeycode = map.size() / static_cast<size_t>(maxKeycode - minKeycode + 1);
        for (size_t i = 0; i < map.size(); i += perKeycode) {
            if (map[i] == keysym) return minKeycode + static_cast<int>(i / perKeycode);
        }
        return 0;
    }
};

TEST_F(InputX11Test, PointerLandsOnTheMappedPixel) {
    struct Case {
        int32_t dx;
        int32_t dy;
        int x;
        int y;
    };
    const std::vector<Case> cases = {
        {0, 0, 0, 0},
        {65535, 65535, width_ - 1, height_ - 1},
        // The injector's mapping of the middle pixel of a 1920 x 1080 screen.
        {(width_ / 2 - 1) * 65535 / (width_ - 1), (height_ / 2 - 1) * 65535 / (height_ - 1), width_ / 2 - 1,
         height_ / 2 - 1},
        {100 * 65535 / (width_ - 1), 200 * 65535 / (height_ - 1), 100, 200},
    };
    for (const Case& c : cases) {
        const InputRecord move = InputRecord::Mouse(c.dx, c.dy, 0, kAbsoluteMove);
        EXPECT_EQ(GetInput().Inject({&move, 1}), 1u);
        int x = -1, y = -1;
        PointerAt(x, y);
        EXPECT_EQ(x, c.x) << c.dx;
        EXPECT_EQ(y, c.y) << c.dy;
    }
}

TEST_F(InputX11Test, KeysAndUnicodeTextReachTheFocusedWindow) {
    const std::vector<KeySym> mapBefore = KeyboardMap();
    // A key by virtual key, then text: a character with a key of its own,
    // one that needs a bound keycode, and one beyond the BMP.
    const std::vector<InputRecord> records = {
        Key(0x41, false), Key(0x41, true),
        Unit('q', false), Unit('q', true),
        Unit(0xE9, false), Unit(0xE9, true),
        Unit(0x20AC, false), Unit(0x20AC, true),
    };
    EXPECT_EQ(GetInput().Inject(records), records.size());
    std::vector<std::string> typed;
    const std::vector<XEvent> events = Events(8, &typed);
    ASSERT_EQ(events.size(), 8u);
    for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].type, i % 2 == 0 ? KeyPress : KeyRelease) << i;
    EXPECT_EQ(typed, (std::vector<std::string>{"a", "q", "\xE9", std::to_string(0x01000000 | 0x20AC)}));
    // Typed again at once: the same bound keycode, no new mapping.
    EXPECT_EQ(GetInput().Inject({&records[4], 2}), 2u);
    typed.clear();
    ASSERT_EQ(Events(2, &typed).size(), 2u);
    EXPECT_EQ(typed, (std::vector<std::string>{"\xE9"}));
    EXPECT_NE(KeyboardMap(), mapBefore);
    // Once idle, the next batch gives the bound keycodes their old mapping back.
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(GetInput().Inject({}), 0u);
    EXPECT_EQ(KeyboardMap(), mapBefore);
    // And so does the end of the injector, at once.
    EXPECT_EQ(GetInput().Inject({&records[6], 2}), 2u);
    EXPECT_NE(KeyboardMap(), mapBefore);
    GetInput().GiveBack();
    EXPECT_EQ(KeyboardMap(), mapBefore);
}

TEST_F(InputX11Test, AKeycodeWithKeysymsOfItsOwnIsNeverLent) {
    // Another client has taken every spare keycode.
    const std::vector<KeySym> mapBefore = KeyboardMap();
    int minKeycode = 0, maxKeycode = 0;
    XDisplayKeycodes(display_, &minKeycode, &maxKeycode);
    const size_t perKeycode = mapBefore.size() / static_cast<size_t>(maxKeycode - minKeycode + 1);
    std::vector<int> spares;
    for (int keycode = minKeycode; keycode <= maxKeycode; ++keycode) {
        const auto first = mapBefore.begin() + static_cast<long>((keycode - minKeycode) * perKeycode);
        if (std::all_of(first, first + static_cast<long>(perKeycode), [](KeySym sym) { return sym == NoSymbol; })) {
            spares.push_back(keycode);
        }
    }
    ASSERT_FALSE(spares.empty());
    for (int keycode : spares) {
        KeySym taken = XK_F35;
        XChangeKeyboardMapping(display_, keycode, 1, &taken, 1);
    }
    XSync(display_, False);
    const std::vector<KeySym> mapTaken = KeyboardMap();

    const std::vector<InputRecord> records = {Unit(0x20AC, false), Unit(0x20AC, true)};
    EXPECT_EQ(GetInput().Inject(records), 0u);
    GetInput().GiveBack();
    EXPECT_EQ(KeyboardMap(), mapTaken);

    for (int keycode : spares) {
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(display_, keycode, 1, &none, 1);
    }
    XSync(display_, False);
}

TEST_F(InputX11Test, TextIsNotShiftedByAHeldShift) {
    const std::vector<InputRecord> records = {Key(0x10, false), Unit('q', false), Unit('q', true), Unit('Q', false),
                                              Unit('Q', true), Key(0x10, true)};
    // Shift down, then the text in a batch of its own, as the injector sends it.
    EXPECT_EQ(GetInput().Inject({&records[0], 1}), 1u);
    EXPECT_EQ(GetInput().Inject({&records[1], 4}), 4u);
    EXPECT_EQ(GetInput().Inject({&records[5], 1}), 1u);
    std::vector<std::string> typed;
    ASSERT_EQ(Events(6, &typed).size(), 6u);
    // The Shift key itself translates to its keysym.
    EXPECT_EQ(typed, (std::vector<std::string>{std::to_string(XK_Shift_L), "q", "Q"}));
}

// The local user changes the layout while the viewer holds a key: its
// release still lets go of the key that went down, and the next press
// follows the new layout.
TEST_F(InputX11Test, AReleaseGoesToTheKeycodeItsPressUsedWhateverTheLayoutIsByThen) {
    struct Case {
        const char* change;
        uint16_t vk;
        KeySym keysym;
    };
    const std::vector<Case> cases = {
        {"setxkbmap -layout de", 0x59, XK_y},  // swaps Y and Z
        {"xmodmap -e 'keycode 29 = z Z' -e 'keycode 52 = y Y'", 0x59, XK_y},
        {"setxkbmap -option ctrl:swapcaps", 0x11, XK_Control_L},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        agent::testing::KeyboardLayoutChange layout;
        ASSERT_TRUE(layout.Saved()) << "xkbcomp could not save the key map";
        const int pressedKeycode = KeycodeOf(c.keysym);
        ASSERT_NE(pressedKeycode, 0);
        const InputRecord press = Key(c.vk, false), release = Key(c.vk, true);
        EXPECT_EQ(GetInput().Inject({&press, 1}), 1u);
        EXPECT_EQ(agent::testing::KeycodesDown(display_), std::vector<int>{pressedKeycode});

        ASSERT_TRUE(layout.Apply(c.change));
        const int movedKeycode = KeycodeOf(c.keysym);
        ASSERT_NE(movedKeycode, pressedKeycode) << "the change did not move the key";
        EXPECT_EQ(GetInput().Inject({&release, 1}), 1u);
        EXPECT_EQ(agent::testing::KeycodesDown(display_), std::vector<int>{});

        EXPECT_EQ(GetInput().Inject({&press, 1}), 1u);
        EXPECT_EQ(agent::testing::KeycodesDown(display_), std::vector<int>{movedKeycode});
        EXPECT_EQ(GetInput().Inject({&release, 1}), 1u);
        EXPECT_EQ(agent::testing::KeycodesDown(display_), std::vector<int>{});
    }
}

TEST_F(InputX11Test, ButtonsAndWheelNotchesArePresses) {
    const std::vector<InputRecord> records = {
        InputRecord::Mouse(32767, 32767, 0, kAbsoluteMove | kMouseLeftDown),
        InputRecord::Mouse(32767, 32767, 0, kAbsoluteMove | kMouseLeftUp),
        InputRecord::Mouse(32767, 32767, 0, kMouseRightDown),
        InputRecord::Mouse(32767, 32767, 0, kMouseRightUp),
        InputRecord::Mouse(32767, 32767, 2 * kWheelNotch, kAbsoluteMove | kMouseWheel),
        InputRecord::Mouse(32767, 32767, -kWheelNotch, kAbsoluteMove | kMouseHWheel),
    };
    EXPECT_EQ(GetInput().Inject(records), records.size());
    const std::vector<XEvent> events = Events(10);
    ASSERT_EQ(events.size(), 10u);
    std::vector<unsigned> pressed;
    for (const XEvent& event : events) {
        if (event.type == ButtonPress) pressed.push_back(event.xbutton.button);
    }
    // Left, right, two notches away from the user, one to the left.
    EXPECT_EQ(pressed, (std::vector<unsigned>{1, 3, 4, 4, 6}));
}

}  // namespace
}  // namespace ksv::platform
