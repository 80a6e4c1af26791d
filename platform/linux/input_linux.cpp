// Input on Linux: XTEST fake events on a connection of this backend's own.
// Virtual keys go through a table to keysyms and from there to the keyboard
// map's keycodes. A Unicode unit is typed through the keycode that already
// gives its keysym without modifiers, or else by binding a spare keycode (one
// with no keysyms) to it; the first batch after the binding has been idle
// for a second gives the keycode its old mapping back. Absolute positions
// over the virtual desktop become root-window pixels; wheel notches become
// presses of buttons 4 to 7. Events go to the server in bounded runs.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "platform/input.h"
#include "platform/linux/x11_connection.h"

namespace ksv::platform {
namespace {

// Events sent before the output buffer is flushed, so that a long text
// never piles up unbounded requests in the client.
constexpr size_t kFlushEvery = 256;
// A wheel record turns into at most this many button presses.
constexpr int32_t kMaxNotchesPerRecord = 32;
// How long a lent keycode stays bound after its last use.
constexpr std::chrono::milliseconds kBindingIdle{1000};

constexpr unsigned kButtonLeft = 1, kButtonMiddle = 2, kButtonRight = 3;
constexpr unsigned kWheelUp = 4, kWheelDown = 5, kWheelLeft = 6, kWheelRight = 7;

struct VirtualKeyRow {
    uint16_t vk;
    KeySym keysym;
    // Used when the keyboard map has no keycode for the first.
    KeySym fallback;
};

// Windows-style virtual keys and the keysyms of the same keys.
constexpr VirtualKeyRow kVirtualKeys[] = {
    {0x08, XK_BackSpace, 0},     {0x09, XK_Tab, 0},           {0x0C, XK_Clear, 0},
    {0x0D, XK_Return, 0},        {0x10, XK_Shift_L, 0},       {0x11, XK_Control_L, 0},
    {0x12, XK_Alt_L, 0},         {0x13, XK_Pause, 0},         {0x14, XK_Caps_Lock, 0},
    {0x1B, XK_Escape, 0},        {0x20, XK_space, 0},         {0x21, XK_Prior, 0},
    {0x22, XK_Next, 0},          {0x23, XK_End, 0},           {0x24, XK_Home, 0},
    {0x25, XK_Left, 0},          {0x26, XK_Up, 0},            {0x27, XK_Right, 0},
    {0x28, XK_Down, 0},          {0x29, XK_Select, 0},        {0x2A, XK_Print, 0},
    {0x2B, XK_Execute, 0},       {0x2C, XK_Print, 0},         {0x2D, XK_Insert, 0},
    {0x2E, XK_Delete, 0},        {0x2F, XK_Help, 0},          {0x5B, XK_Super_L, 0},
    {0x5C, XK_Super_R, XK_Super_L}, {0x5D, XK_Menu, 0},       {0x60, XK_KP_0, 0},
    {0x61, XK_KP_1, 0},          {0x62, XK_KP_2, 0},          {0x63, XK_KP_3, 0},
    {0x64, XK_KP_4, 0},          {0x65, XK_KP_5, 0},          {0x66, XK_KP_6, 0},
    {0x67, XK_KP_7, 0},          {0x68, XK_KP_8, 0},          {0x69, XK_KP_9, 0},
    {0x6A, XK_KP_Multiply, 0},   {0x6B, XK_KP_Add, 0},        {0x6C, XK_KP_Separator, XK_KP_Decimal},
    {0x6D, XK_KP_Subtract, 0},   {0x6E, XK_KP_Decimal, 0},    {0x6F, XK_KP_Divide, 0},
    {0x90, XK_Num_Lock, 0},      {0x91, XK_Scroll_Lock, 0},   {0xA0, XK_Shift_L, 0},
    {0xA1, XK_Shift_R, XK_Shift_L}, {0xA2, XK_Control_L, 0},  {0xA3, XK_Control_R, XK_Control_L},
    {0xA4, XK_Alt_L, 0},         {0xA5, XK_Alt_R, XK_ISO_Level3_Shift},
    {0xAD, 0x1008FF12, 0},       // mute
    {0xAE, 0x1008FF11, 0},       // volume down
    {0xAF, 0x1008FF13, 0},       // volume up
    {0xB0, 0x1008FF17, 0},       // next track
    {0xB1, 0x1008FF16, 0},       // previous track
    {0xB2, 0x1008FF15, 0},       // stop
    {0xB3, 0x1008FF14, 0},       // play/pause
    {0xBA, XK_semicolon, 0},     {0xBB, XK_equal, 0},         {0xBC, XK_comma, 0},
    {0xBD, XK_minus, 0},         {0xBE, XK_period, 0},        {0xBF, XK_slash, 0},
    {0xC0, XK_grave, 0},         {0xDB, XK_bracketleft, 0},   {0xDC, XK_backslash, 0},
    {0xDD, XK_bracketright, 0},  {0xDE, XK_apostrophe, 0},    {0xE2, XK_less, 0},
};

KeySym KeysymOfVirtualKey(uint16_t vk, bool extended, KeySym& fallback) {
    fallback = 0;
    if (vk >= 0x30 && vk <= 0x39) return XK_0 + (vk - 0x30);
    // Letter keys name the key, not the character: the lower-case keysym.
    if (vk >= 0x41 && vk <= 0x5A) return XK_a + (vk - 0x41);
    if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);
    // The extended variants of the generic keys.
    if (extended) {
        if (vk == 0x0D) return XK_KP_Enter;
        if (vk == 0x11) {
            fallback = XK_Control_L;
            return XK_Control_R;
        }
        if (vk == 0x12) {
            fallback = XK_ISO_Level3_Shift;
            return XK_Alt_R;
        }
    }
    for (const VirtualKeyRow& row : kVirtualKeys) {
        if (row.vk == vk) {
            fallback = row.fallback;
            return row.keysym;
        }
    }
    return NoSymbol;
}

// The keysym that types a code point: Latin-1 keysyms are the code points
// themselves, the control characters that keyboards have are their keys
// (0xFF00 plus the character), everything else the Unicode keysym range.
KeySym KeysymOfCodePoint(char32_t codePoint) {
    switch (codePoint) {
        case 0x08:
        case 0x09:
        case 0x0A:
        case 0x0D:
        case 0x1B:
            return 0xFF00 | codePoint;
        default:
            break;
    }
    if (codePoint < 0x20 || codePoint == 0x7F || (codePoint >= 0x80 && codePoint < 0xA0)) return NoSymbol;
    if (codePoint < 0x100) return codePoint;
    return 0x01000000 | codePoint;
}

class LinuxInput final : public Input {
public:
    ~LinuxInput() override {
        if (connection_) {
            for (const auto& [keycode, binding] : bindings_) RemapLocked(keycode, binding.original);
        }
        x11::CloseConnection(connection_);
    }

    uint32_t Inject(std::span<const InputRecord> records) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ConnectLocked()) return 0;
        BeginBatchLocked();
        uint32_t injected = 0;
        size_t sinceFlush = 0;
        for (const InputRecord& record : records) {
            const bool done = record.kind == InputKind::Keyboard ? KeyLocked(record.key) : MouseLocked(record.mouse);
            if (done) ++injected;
            if (++sinceFlush >= kFlushEvery) {
                XFlush(connection_);
                sinceFlush = 0;
            }
        }
        EndBatchLocked();
        return injected;
    }

private:
    // A spare keycode lent to a keysym. Clients translate a key event with
    // the keyboard map they fetch when they hear of a change, which may be
    // well after the event: a binding therefore stays until it has been idle
    // for a while and is given back at the start of a later batch.
    struct Binding {
        std::vector<KeySym> original;
        KeySym keysym = NoSymbol;
        std::chrono::steady_clock::time_point lastUse;
    };

    bool ConnectLocked() {
        if (connection_) return hasXtest_;
        connection_ = x11::OpenConnection();
        if (!connection_) return false;
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        hasXtest_ = XTestQueryExtension(connection_, &eventBase, &errorBase, &major, &minor);
        return hasXtest_;
    }

    KeySym* SymsLocked(int keycode) { return &keymap_[static_cast<size_t>((keycode - minKeycode_) * symsPerKeycode_)]; }

    void RemapLocked(KeyCode keycode, const std::vector<KeySym>& syms) {
        std::vector<KeySym> copy = syms;
        XChangeKeyboardMapping(connection_, keycode, symsPerKeycode_, copy.data(), 1);
        std::copy(copy.begin(), copy.end(), SymsLocked(keycode));
    }

    // Reads the keyboard map afresh (other clients may have changed it),
    // gives back idle bindings and finds the keycodes without keysyms.
    void BeginBatchLocked() {
        XDisplayKeycodes(connection_, &minKeycode_, &maxKeycode_);
        const int count = maxKeycode_ - minKeycode_ + 1;
        int perKeycode = 0;
        KeySym* map = XGetKeyboardMapping(connection_, static_cast<KeyCode>(minKeycode_), count, &perKeycode);
        if (perKeycode != symsPerKeycode_) bindings_.clear();
        symsPerKeycode_ = perKeycode;
        keymap_.assign(map, map + (map ? count * perKeycode : 0));
        if (map) XFree(map);
        spares_.clear();
        // Text must not come out in capitals because Shift or Caps Lock is
        // down: then no keycode of the map is used as it is.
        ::Window root = 0, child = 0;
        int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
        unsigned mask = 0;
        XQueryPointer(connection_, DefaultRootWindow(connection_), &root, &child, &rootX, &rootY, &windowX, &windowY,
                      &mask);
        shiftedKeyboard_ = (mask & (ShiftMask | LockMask)) != 0;
        if (keymap_.empty()) {
            bindings_.clear();
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        for (auto it = bindings_.begin(); it != bindings_.end();) {
            const bool ours = it->first >= minKeycode_ && it->first <= maxKeycode_ && SymsLocked(it->first)[0] == it->second.keysym;
            if (ours && now - it->second.lastUse >= kBindingIdle) RemapLocked(it->first, it->second.original);
            // Replaced by someone else: theirs now, nothing to give back.
            if (!ours || now - it->second.lastUse >= kBindingIdle) {
                it = bindings_.erase(it);
            } else {
                ++it;
            }
        }
        for (int keycode = minKeycode_; keycode <= maxKeycode_; ++keycode) {
            const KeySym* syms = SymsLocked(keycode);
            if (std::all_of(syms, syms + symsPerKeycode_, [](KeySym sym) { return sym == NoSymbol; })) {
                spares_.push_back(static_cast<KeyCode>(keycode));
            }
        }
    }

    void EndBatchLocked() {
        // A Unicode key is a tap: one still down at the end of its batch is
        // let go before its keycode may change.
        for (const auto& pressed : unicodeKeys_) XTestFakeKeyEvent(connection_, pressed.second, False, CurrentTime);
        // Like the system's own input, a batch is in the server's input
        // stream when the call returns.
        XSync(connection_, False);
        unicodeKeys_.clear();
        pendingHigh_ = 0;
    }

    // The keycode whose first keysym is this one: typing it needs no modifier.
    KeyCode PlainKeycodeLocked(KeySym keysym) {
        if (keymap_.empty()) return 0;
        for (int keycode = minKeycode_; keycode <= maxKeycode_; ++keycode) {
            if (SymsLocked(keycode)[0] == keysym) return static_cast<KeyCode>(keycode);
        }
        return 0;
    }

    // A keycode already lent to this keysym; its idle time starts again.
    KeyCode FindBindingLocked(KeySym keysym) {
        for (auto& [keycode, binding] : bindings_) {
            if (binding.keysym == keysym) {
                binding.lastUse = std::chrono::steady_clock::now();
                return keycode;
            }
        }
        return 0;
    }

    KeyCode BindLocked(KeySym keysym) {
        if (keymap_.empty()) return 0;
        KeyCode keycode = 0;
        std::vector<KeySym> original(static_cast<size_t>(symsPerKeycode_), NoSymbol);
        if (!spares_.empty()) {
            keycode = spares_.back();
            spares_.pop_back();
        } else if (!bindings_.empty()) {
            // Every spare is lent: the one idle longest changes hands.
            auto oldest = std::min_element(bindings_.begin(), bindings_.end(), [](const auto& a, const auto& b) {
                return a.second.lastUse < b.second.lastUse;
            });
            keycode = oldest->first;
            original = oldest->second.original;
        } else {
            // A full keyboard map lends its last keycode and gets it back.
            keycode = static_cast<KeyCode>(maxKeycode_);
            const KeySym* syms = SymsLocked(keycode);
            original.assign(syms, syms + symsPerKeycode_);
        }
        // Both levels, so that a held Shift does not change what is typed.
        std::vector<KeySym> syms(static_cast<size_t>(symsPerKeycode_), NoSymbol);
        syms[0] = keysym;
        if (syms.size() > 1) syms[1] = keysym;
        RemapLocked(keycode, syms);
        bindings_[keycode] = {std::move(original), keysym, std::chrono::steady_clock::now()};
        return keycode;
    }

    bool KeyLocked(const KeyRecord& key) {
        const bool up = (key.flags & kKeyUp) != 0;
        if (key.flags & kKeyUnicode) return UnicodeLocked(key.scanCode, up);
        if (key.virtualKey == 0) return false;
        KeySym fallback = 0;
        const KeySym keysym = KeysymOfVirtualKey(key.virtualKey, (key.flags & kKeyExtended) != 0, fallback);
        if (keysym == NoSymbol) return false;
        KeyCode keycode = XKeysymToKeycode(connection_, keysym);
        if (keycode == 0 && fallback != 0) keycode = XKeysymToKeycode(connection_, fallback);
        if (keycode == 0) return false;
        XTestFakeKeyEvent(connection_, keycode, up ? False : True, CurrentTime);
        return true;
    }

    bool UnicodeLocked(uint16_t unit, bool up) {
        char32_t codePoint = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // The first half of a pair: typed with the second half.
            if (!up) pendingHigh_ = unit;
            return true;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (!up) {
                if (pendingHigh_ == 0) return false;
                codePoint = 0x10000 + ((char32_t(pendingHigh_) - 0xD800) << 10) + (unit - 0xDC00);
                pendingHigh_ = 0;
            }
        }
        if (up) {
            auto pressed = unicodeKeys_.find(unit);
            if (pressed == unicodeKeys_.end()) return false;
            XTestFakeKeyEvent(connection_, pressed->second, False, CurrentTime);
            unicodeKeys_.erase(pressed);
            return true;
        }
        const KeySym keysym = KeysymOfCodePoint(codePoint);
        if (keysym == NoSymbol) return false;
        KeyCode keycode = FindBindingLocked(keysym);
        if (keycode == 0 && !shiftedKeyboard_) keycode = PlainKeycodeLocked(keysym);
        if (keycode == 0) keycode = BindLocked(keysym);
        if (keycode == 0) return false;
        XTestFakeKeyEvent(connection_, keycode, True, CurrentTime);
        unicodeKeys_[unit] = keycode;
        return true;
    }

    bool MouseLocked(const MouseRecord& mouse) {
        if (mouse.flags & kMouseMove) {
            if (mouse.flags & kMouseAbsolute) {
                int x = 0, y = 0;
                if (!RootPixelLocked(mouse.dx, mouse.dy, x, y)) return false;
                XTestFakeMotionEvent(connection_, DefaultScreen(connection_), x, y, CurrentTime);
            } else {
                XTestFakeRelativeMotionEvent(connection_, mouse.dx, mouse.dy, CurrentTime);
            }
        }
        const auto click = [this](unsigned button, bool down) {
            XTestFakeButtonEvent(connection_, button, down ? True : False, CurrentTime);
        };
        if (mouse.flags & kMouseLeftDown) click(kButtonLeft, true);
        if (mouse.flags & kMouseLeftUp) click(kButtonLeft, false);
        if (mouse.flags & kMouseRightDown) click(kButtonRight, true);
        if (mouse.flags & kMouseRightUp) click(kButtonRight, false);
        if (mouse.flags & kMouseMiddleDown) click(kButtonMiddle, true);
        if (mouse.flags & kMouseMiddleUp) click(kButtonMiddle, false);
        if (mouse.flags & kMouseWheel) Notches(verticalRest_, mouse.data, kWheelUp, kWheelDown);
        if (mouse.flags & kMouseHWheel) Notches(horizontalRest_, mouse.data, kWheelRight, kWheelLeft);
        return true;
    }

    // Whole notches become clicks of the wheel's buttons; the remainder of a
    // fine-grained wheel is kept for the next record.
    void Notches(int64_t& rest, int32_t delta, unsigned positiveButton, unsigned negativeButton) {
        rest += delta;
        int64_t notches = rest / kWheelNotch;
        rest -= notches * kWheelNotch;
        notches = std::clamp<int64_t>(notches, -kMaxNotchesPerRecord, kMaxNotchesPerRecord);
        const unsigned button = notches > 0 ? positiveButton : negativeButton;
        for (int64_t i = 0; i < std::abs(notches); ++i) {
            XTestFakeButtonEvent(connection_, button, True, CurrentTime);
            XTestFakeButtonEvent(connection_, button, False, CurrentTime);
        }
    }

    // 0..65535 spans the virtual desktop (the root window), 65535 being its
    // last pixel; rounding makes this the exact inverse of the mapping that
    // produced the position.
    bool RootPixelLocked(int32_t dx, int32_t dy, int& x, int& y) {
        ::Window root = 0;
        int rootX = 0, rootY = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        if (!XGetGeometry(connection_, DefaultRootWindow(connection_), &root, &rootX, &rootY, &width, &height, &border,
                          &depth)) {
            return false;
        }
        const auto scale = [](int32_t position, unsigned size) {
            const int64_t clamped = std::clamp<int64_t>(position, 0, 65535);
            const int64_t span = std::max<int64_t>(int64_t{size} - 1, 0);
            return static_cast<int>((clamped * span + 32767) / 65535);
        };
        x = scale(dx, width);
        y = scale(dy, height);
        return true;
    }

    std::mutex mutex_;
    ::Display* connection_ = nullptr;
    bool hasXtest_ = false;
    int minKeycode_ = 0;
    int maxKeycode_ = 0;
    int symsPerKeycode_ = 0;
    std::vector<KeySym> keymap_;
    // Keycodes without keysyms, and those lent out.
    std::vector<KeyCode> spares_;
    std::map<KeyCode, Binding> bindings_;
    bool shiftedKeyboard_ = false;
    // Unicode units pressed in this batch and the keycodes they went down on.
    std::map<uint16_t, KeyCode> unicodeKeys_;
    uint16_t pendingHigh_ = 0;
    int64_t verticalRest_ = 0;
    int64_t horizontalRest_ = 0;
};

LinuxInput& MachineInput() {
    // Never destroyed, like the other X backends: users may outlive statics.
    static LinuxInput* input = new LinuxInput;
    return *input;
}

std::atomic<Input*> installedInput{nullptr};

}  // namespace

Input& GetInput() {
    Input* input = installedInput.load(std::memory_order_acquire);
    return input ? *input : MachineInput();
}

void InstallInput(Input* input) { installedInput.store(input, std::memory_order_release); }

}  // namespace ksv::platform
