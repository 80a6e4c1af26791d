// Input on Linux: XTEST fake events on a connection of this backend's own.
// Virtual keys go through a table to keysyms and from there to the keyboard
// map's keycodes; a key's release goes to the keycode that its press used. A
// Unicode unit is typed through the keycode that already gives its keysym
// without modifiers, or else by binding a spare keycode (one with no keysyms)
// to it; the first batch after the binding has been idle for a second gives
// the keycode its old mapping back. Absolute positions over the virtual
// desktop become root-window pixels; wheel notches become presses of buttons
// 4 to 7. Events go to the server in bounded runs.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/input.h"
#include "platform/linux/randr_monitors.h"
#include "platform/linux/surrogate_pairs.h"
#include "platform/linux/x11_connection.h"
#include "platform/machine_services.h"

namespace ksv::platform {
namespace {

// Events sent before the output buffer is flushed, so that a long text
// never piles up unbounded requests in the client.
constexpr size_t kFlushEvery = 256;
// A wheel record turns into at most this many button presses.
constexpr int32_t kMaxNotchesPerRecord = 32;
// How long a lent keycode stays bound after its last use.
constexpr std::chrono::milliseconds kBindingIdle{1000};
// After this, a press is taken to be read by the client it went to, so its
// keycode may change: X has no way to tell when a client has translated an
// event, so this is a generous guess for a desktop under load.
constexpr std::chrono::milliseconds kPressesRead{250};
// Between a change of the keyboard map and the first press that needs it,
// so that clients have heard of the change (some fetch the new map only
// when told, and translate the presses already queued with the old one).
constexpr std::chrono::milliseconds kMappingHeard{50};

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
        GiveBack();
        x11::CloseConnection(connection_);
    }

    uint32_t Inject(std::span<const InputRecord> records, const InputCancel* cancel) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ConnectLocked()) return 0;
        cancel_ = cancel;
        BeginBatchLocked();
        uint32_t injected = 0;
        size_t sinceFlush = 0;
        for (size_t i = 0; i < records.size(); ++i) {
            // Between any two records, also in the middle of a long text.
            if (CancelledLocked()) break;
            const InputRecord& record = records[i];
            const bool done = record.kind == InputKind::Keyboard ? KeyLocked(record.key, records.subspan(i))
                                                                 : MouseLocked(record.mouse);
            if (done) ++injected;
            if (++sinceFlush >= kFlushEvery) {
                XFlush(connection_);
                sinceFlush = 0;
            }
        }
        EndBatchLocked();
        cancel_ = nullptr;
        return injected;
    }

    void GiveBack() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!connection_ || x11::ConnectionLost(connection_) || bindings_.empty()) return;
        // The last presses on lent keycodes may not have been read yet.
        XSync(connection_, False);
        for (const auto& [keycode, binding] : bindings_) WaitUntilReadLocked(binding);
        ReadKeyboardMapLocked();
        for (const auto& [keycode, binding] : bindings_) {
            if (StillOursLocked(keycode, binding)) RemapLocked(keycode, binding.original);
        }
        bindings_.clear();
        XSync(connection_, False);
    }

private:
    // A spare keycode lent to a keysym. A client translates a key event with
    // the keyboard map that it fetches some time after it heard of the
    // change, which may be well after the event itself: so a keycode is
    // only given another keysym (or back its own) once the presses made with
    // it are surely read, and keys are only pressed on a new binding once
    // the clients have had time to hear of it.
    struct Binding {
        std::vector<KeySym> original;
        KeySym keysym = NoSymbol;
        std::chrono::steady_clock::time_point lastUse;
    };

    // How a keysym is typed: its keycode, with Shift for a second level.
    struct Stroke {
        KeyCode keycode = 0;
        bool shift = false;
    };

    bool ConnectLocked() {
        if (connection_) return hasXtest_ && !x11::ConnectionLost(connection_);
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

    // Other clients may have changed the map since the last batch.
    void ReadKeyboardMapLocked() {
        XDisplayKeycodes(connection_, &minKeycode_, &maxKeycode_);
        const int count = maxKeycode_ - minKeycode_ + 1;
        int perKeycode = 0;
        KeySym* map = XGetKeyboardMapping(connection_, static_cast<KeyCode>(minKeycode_), count, &perKeycode);
        if (perKeycode != symsPerKeycode_) bindings_.clear();
        symsPerKeycode_ = perKeycode;
        keymap_.assign(map, map + (map ? count * perKeycode : 0));
        if (map) XFree(map);
        if (keymap_.empty()) bindings_.clear();
    }

    bool StillOursLocked(KeyCode keycode, const Binding& binding) {
        return keycode >= minKeycode_ && keycode <= maxKeycode_ && SymsLocked(keycode)[0] == binding.keysym;
    }

    static bool IsEmptyKeycode(const KeySym* syms, int count) {
        return std::all_of(syms, syms + count, [](KeySym sym) { return sym == NoSymbol; });
    }

    bool CancelledLocked() const { return cancel_ && cancel_->Cancelled(); }

    // Sleeps, or within a batch that may be cancelled waits until the time
    // passed or the cancel came; false when cancelled.
    bool PauseLocked(std::chrono::steady_clock::duration duration) {
        if (cancel_) return cancel_->WaitFor(duration);
        std::this_thread::sleep_for(duration);
        return true;
    }

    // False when the batch was cancelled first.
    bool WaitUntilReadLocked(const Binding& binding) {
        const auto readBy = binding.lastUse + kPressesRead;
        const auto now = std::chrono::steady_clock::now();
        return readBy <= now || PauseLocked(readBy - now);
    }

    // Reads the keyboard map afresh, gives back bindings idle for a while
    // (or taken over by another client) and notes whether Shift or Caps Lock
    // is down.
    void BeginBatchLocked() {
        ReadKeyboardMapLocked();
        // Text must not come out in capitals because Shift or Caps Lock is
        // down: then the keyboard's own keycodes are used only as they type.
        ::Window root = 0, child = 0;
        int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
        unsigned mask = 0;
        XQueryPointer(connection_, DefaultRootWindow(connection_), &root, &child, &rootX, &rootY, &windowX, &windowY,
                      &mask);
        shiftDown_ = (mask & ShiftMask) != 0;
        capsLock_ = (mask & LockMask) != 0;
        shiftKeycode_ = PlainKeycodeLocked(XK_Shift_L);
        const auto now = std::chrono::steady_clock::now();
        for (auto it = bindings_.begin(); it != bindings_.end();) {
            const bool ours = StillOursLocked(it->first, it->second);
            const bool idle = now - it->second.lastUse >= kBindingIdle;
            if (ours && idle) RemapLocked(it->first, it->second.original);
            // Replaced by someone else: theirs now, nothing to give back.
            it = (!ours || idle) ? bindings_.erase(it) : std::next(it);
        }
    }

    void EndBatchLocked() {
        // A Unicode key is a tap: one still down at the end of its batch is
        // let go before its keycode may change.
        for (const auto& pressed : unicodeKeys_) ReleaseStrokeLocked(pressed.second);
        // Like the system's own input, a batch is in the server's input
        // stream when the call returns.
        XSync(connection_, False);
        unicodeKeys_.clear();
        pendingPair_ = {};
    }

    // The keycode whose first keysym is this one.
    KeyCode PlainKeycodeLocked(KeySym keysym) {
        if (keymap_.empty()) return 0;
        for (int keycode = minKeycode_; keycode <= maxKeycode_; ++keycode) {
            if (SymsLocked(keycode)[0] == keysym) return static_cast<KeyCode>(keycode);
        }
        return 0;
    }

    // A key of the keyboard's own that types the keysym in the present
    // modifier state: its first level, or its second with Shift (added for
    // the stroke when Shift is not down already). Keypad keys are left out:
    // Num Lock, not Shift, picks their level.
    Stroke KeyboardStrokeLocked(KeySym keysym) {
        if (keymap_.empty() || capsLock_ || symsPerKeycode_ < 2) return {};
        for (int keycode = minKeycode_; keycode <= maxKeycode_; ++keycode) {
            const KeySym* syms = SymsLocked(keycode);
            const bool keypad = IsKeypadKey(syms[0]);
            if (!shiftDown_ && syms[0] == keysym) return {static_cast<KeyCode>(keycode), false};
            if (syms[1] == keysym && syms[0] != NoSymbol && syms[0] != keysym && !keypad &&
                (shiftDown_ || shiftKeycode_ != 0)) {
                return {static_cast<KeyCode>(keycode), !shiftDown_};
            }
        }
        return {};
    }

    // A keycode already lent to this keysym.
    KeyCode BoundKeycodeLocked(KeySym keysym) {
        for (const auto& [keycode, binding] : bindings_) {
            if (binding.keysym == keysym) return keycode;
        }
        return 0;
    }

    Stroke StrokeLocked(KeySym keysym) {
        if (const KeyCode bound = BoundKeycodeLocked(keysym)) return {bound, false};
        return KeyboardStrokeLocked(keysym);
    }

    // The keysyms of the Unicode presses from here on that need a keycode
    // lent to them, in order and each once; at most limit.
    std::vector<KeySym> UnboundAheadLocked(std::span<const InputRecord> ahead, size_t limit) {
        std::vector<KeySym> wanted;
        SurrogatePairs pairs;
        for (const InputRecord& record : ahead) {
            if (wanted.size() >= limit) break;
            if (record.kind != InputKind::Keyboard || !(record.key.flags & kKeyUnicode) || (record.key.flags & kKeyUp)) {
                continue;
            }
            char32_t codePoint = 0;
            if (pairs.Take(record.key.scanCode, codePoint) != SurrogatePairs::Step::kCodePoint) continue;
            const KeySym keysym = KeysymOfCodePoint(codePoint);
            if (keysym == NoSymbol || StrokeLocked(keysym).keycode != 0) continue;
            if (std::find(wanted.begin(), wanted.end(), keysym) == wanted.end()) wanted.push_back(keysym);
        }
        return wanted;
    }

    // Lends keycodes to the keysym of this press and to those the rest of
    // the batch will need (so that clients hear of all of them at once):
    // first keycodes without keysyms, then bindings whose presses are
    // surely read, longest unused first. Never a keycode with keysyms of
    // its own. Then waits for the clients to hear of the change. None when
    // the batch is cancelled meanwhile.
    KeyCode LendLocked(KeySym keysym, std::span<const InputRecord> ahead) {
        if (keymap_.empty()) return 0;
        std::vector<KeyCode> free;
        for (int keycode = minKeycode_; keycode <= maxKeycode_; ++keycode) {
            if (bindings_.count(static_cast<KeyCode>(keycode)) == 0 &&
                IsEmptyKeycode(SymsLocked(keycode), symsPerKeycode_)) {
                free.push_back(static_cast<KeyCode>(keycode));
            }
        }
        std::vector<KeySym> wanted = UnboundAheadLocked(ahead, free.size() + bindings_.size());
        if (wanted.empty() || wanted.front() != keysym) wanted.insert(wanted.begin(), keysym);
        // What a keycode taken over from another keysym had before it was lent.
        std::map<KeyCode, std::vector<KeySym>> originals;
        if (free.size() < wanted.size()) {
            // Bindings to take over, longest unused first.
            std::vector<std::pair<std::chrono::steady_clock::time_point, KeyCode>> used;
            for (const auto& [keycode, binding] : bindings_) used.push_back({binding.lastUse, keycode});
            std::sort(used.begin(), used.end());
            std::vector<KeyCode> takenOver;
            for (size_t i = 0; i < used.size() && free.size() < wanted.size(); ++i) {
                const Binding& binding = bindings_[used[i].second];
                XSync(connection_, False);
                // Cancelled: every binding stays as it is, to be given back.
                if (!WaitUntilReadLocked(binding)) return 0;
                if (StillOursLocked(used[i].second, binding)) {
                    free.push_back(used[i].second);
                    originals[used[i].second] = binding.original;
                }
                takenOver.push_back(used[i].second);
            }
            for (const KeyCode keycode : takenOver) bindings_.erase(keycode);
        }
        if (free.empty()) return 0;
        const auto now = std::chrono::steady_clock::now();
        KeyCode lent = 0;
        for (size_t i = 0; i < wanted.size() && i < free.size(); ++i) {
            const KeyCode keycode = free[i];
            // Both levels, so that a held Shift does not change what is typed.
            std::vector<KeySym> syms(static_cast<size_t>(symsPerKeycode_), NoSymbol);
            syms[0] = wanted[i];
            if (syms.size() > 1) syms[1] = wanted[i];
            const KeySym* current = SymsLocked(keycode);
            auto original = originals.find(keycode);
            bindings_[keycode] = {original != originals.end()
                                      ? original->second
                                      : std::vector<KeySym>(current, current + symsPerKeycode_),
                                  wanted[i], now};
            RemapLocked(keycode, syms);
            if (i == 0) lent = keycode;
        }
        XSync(connection_, False);
        // The new bindings are recorded, so a cancel here still gives them back.
        if (!PauseLocked(kMappingHeard)) return 0;
        return lent;
    }

    bool KeyLocked(const KeyRecord& key, std::span<const InputRecord> ahead) {
        const bool up = (key.flags & kKeyUp) != 0;
        if (key.flags & kKeyUnicode) return UnicodeLocked(key.scanCode, up, ahead);
        if (key.virtualKey == 0) return false;
        const uint32_t id = HeldKeyId(key);
        // A key that is down goes up, or repeats, on the keycode it went down
        // on, whatever keysyms the map gives that keycode by now.
        if (auto held = heldKeycodes_.find(id); held != heldKeycodes_.end()) {
            XTestFakeKeyEvent(connection_, held->second, up ? False : True, CurrentTime);
            if (up) heldKeycodes_.erase(held);
            return true;
        }
        KeySym fallback = 0;
        const KeySym keysym = KeysymOfVirtualKey(key.virtualKey, (key.flags & kKeyExtended) != 0, fallback);
        if (keysym == NoSymbol) return false;
        KeyCode keycode = XKeysymToKeycode(connection_, keysym);
        if (keycode == 0 && fallback != 0) keycode = XKeysymToKeycode(connection_, fallback);
        if (keycode == 0) return false;
        XTestFakeKeyEvent(connection_, keycode, up ? False : True, CurrentTime);
        if (!up) heldKeycodes_[id] = keycode;
        return true;
    }

    // A virtual key and its extended flag: together they name one key.
    static uint32_t HeldKeyId(const KeyRecord& key) {
        return key.virtualKey | ((key.flags & kKeyExtended) != 0 ? 0x10000u : 0u);
    }

    void ReleaseStrokeLocked(const Stroke& stroke) {
        XTestFakeKeyEvent(connection_, stroke.keycode, False, CurrentTime);
        if (stroke.shift) XTestFakeKeyEvent(connection_, shiftKeycode_, False, CurrentTime);
    }

    bool UnicodeLocked(uint16_t unit, bool up, std::span<const InputRecord> ahead) {
        char32_t codePoint = 0;
        // The first half of a pair: typed with the second half.
        if (up && SurrogatePairs::IsFirstHalf(unit)) return true;
        if (!up) {
            const SurrogatePairs::Step step = pendingPair_.Take(unit, codePoint);
            if (step == SurrogatePairs::Step::kFirstHalf) return true;
            if (step == SurrogatePairs::Step::kUnpaired) return false;
        }
        if (up) {
            auto pressed = unicodeKeys_.find(unit);
            if (pressed == unicodeKeys_.end()) return false;
            ReleaseStrokeLocked(pressed->second);
            unicodeKeys_.erase(pressed);
            return true;
        }
        const KeySym keysym = KeysymOfCodePoint(codePoint);
        if (keysym == NoSymbol) return false;
        Stroke stroke = StrokeLocked(keysym);
        if (stroke.keycode == 0) stroke.keycode = LendLocked(keysym, ahead);
        if (stroke.keycode == 0) return false;
        if (auto binding = bindings_.find(stroke.keycode); binding != bindings_.end()) {
            binding->second.lastUse = std::chrono::steady_clock::now();
        }
        if (stroke.shift) XTestFakeKeyEvent(connection_, shiftKeycode_, True, CurrentTime);
        XTestFakeKeyEvent(connection_, stroke.keycode, True, CurrentTime);
        unicodeKeys_[unit] = stroke;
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
        const std::optional<x11::RootSize> root = x11::ReadRootSize(connection_, DefaultRootWindow(connection_));
        if (!root) return false;
        const auto scale = [](int32_t position, uint32_t size) {
            const int64_t clamped = std::clamp<int64_t>(position, 0, 65535);
            const int64_t span = std::max<int64_t>(int64_t{size} - 1, 0);
            return static_cast<int>((clamped * span + 32767) / 65535);
        };
        x = scale(dx, root->width);
        y = scale(dy, root->height);
        return true;
    }

    std::mutex mutex_;
    // The cancel of the batch being injected, if it has one.
    const InputCancel* cancel_ = nullptr;
    ::Display* connection_ = nullptr;
    bool hasXtest_ = false;
    int minKeycode_ = 0;
    int maxKeycode_ = 0;
    int symsPerKeycode_ = 0;
    std::vector<KeySym> keymap_;
    std::map<KeyCode, Binding> bindings_;
    bool shiftDown_ = false;
    bool capsLock_ = false;
    KeyCode shiftKeycode_ = 0;
    // The keys pressed by virtual key and not yet released, and the keycode
    // each went down on. The local user may change the layout while the
    // viewer holds a key (setxkbmap, xmodmap); looking the release up by its
    // keysym then lets go of another keycode and leaves this one down.
    std::map<uint32_t, KeyCode> heldKeycodes_;
    // Unicode units pressed in this batch and how they went down.
    std::map<uint16_t, Stroke> unicodeKeys_;
    SurrogatePairs pendingPair_;
    int64_t verticalRest_ = 0;
    int64_t horizontalRest_ = 0;
};

}  // namespace

template <>
Input& MachineService<Input>() {
    // Never destroyed, like the other X backends: users may outlive statics.
    static LinuxInput* input = new LinuxInput;
    return *input;
}

}  // namespace ksv::platform
