#include "session/input_injector.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "common/logger.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/input.h"
#include "platform/text.h"

namespace ksv::agent {
namespace {

using platform::InputRecord;

constexpr uint16_t kTabKey = 0x09;
constexpr uint16_t kEnterKey = 0x0D;
// Between the user name's Tab and the password, and before the final Enter,
// so that a logon form has moved its focus before the next keys arrive.
constexpr std::chrono::milliseconds kCredentialPause{120};
constexpr int64_t kAbsoluteMax = 65535;
// A long text goes out in pieces of this many UTF-16 units, so that the
// records of one piece are all that is built at a time and a stop ends the
// typing soon (between two pieces, also when characters without keys make
// the keyboard map change hands on the way).
constexpr size_t kTextPieceUnits = 256;
// At most one warning about dropped input in this time.
constexpr uint64_t kDropWarningMs = 5000;

// The keys that sit in the extended block of the keyboard; only these carry
// the extended flag (so Num Lock, Print Screen and Enter do not).
constexpr std::array<uint16_t, 16> kExtendedKeys = {
    0x21, 0x22, 0x23, 0x24,  // Page Up, Page Down, End, Home
    0x25, 0x26, 0x27, 0x28,  // arrows
    0x2D, 0x2E,              // Insert, Delete
    0x5B, 0x5C, 0x5D,        // left and right Windows keys, Applications key
    0x6F,                    // keypad /
    0xA3, 0xA5,              // right Ctrl, right Alt
};

bool IsExtendedKey(uint16_t vk) {
    return std::find(kExtendedKeys.begin(), kExtendedKeys.end(), vk) != kExtendedKeys.end();
}

struct ButtonFlags {
    uint32_t down;
    uint32_t up;
};

constexpr std::array<ButtonFlags, 3> kButtonFlags = {{
    {platform::kMouseLeftDown, platform::kMouseLeftUp},
    {platform::kMouseRightDown, platform::kMouseRightUp},
    {platform::kMouseMiddleDown, platform::kMouseMiddleUp},
}};
constexpr uint32_t kAnyButtonUp = platform::kMouseLeftUp | platform::kMouseRightUp | platform::kMouseMiddleUp;

// cancel: null for what must go out even after the stop (releases).
void SendRecords(std::span<const InputRecord> records, const platform::InputCancel* cancel) {
    // What the system does not inject is lost: there is nobody to tell.
    (void)platform::GetInput().Inject(records, cancel);
}

InputRecord KeyRecord(uint16_t vk, bool down) {
    uint32_t flags = down ? 0 : platform::kKeyUp;
    if (IsExtendedKey(vk)) flags |= platform::kKeyExtended;
    return InputRecord::Keyboard(vk, 0, flags);
}

// Maps a viewer position 0..65535 across the streamed area [origin, origin +
// size) to 0..65535 across the virtual screen [virtualOrigin, virtualOrigin +
// virtualSize), so that 65535 lands on the streamed area's last pixel.
int32_t ToVirtualDesk(int32_t position, int32_t origin, int32_t size, int32_t virtualOrigin, int32_t virtualSize) {
    const int64_t clamped = std::clamp<int64_t>(position, 0, kAbsoluteMax);
    const int64_t pixel = clamped * std::max<int64_t>(int64_t{size} - 1, 0) / kAbsoluteMax;
    const int64_t mapped = (pixel + origin - virtualOrigin) * kAbsoluteMax / std::max<int64_t>(int64_t{virtualSize} - 1, 1);
    return static_cast<int32_t>(std::clamp<int64_t>(mapped, 0, kAbsoluteMax));
}

// The part of a message that the injector acts on, and what it costs the queue.
ControlMessage InputPart(const ControlMessage& message) {
    ControlMessage part;
    part.t = message.t;
    part.s = message.s;
    part.vk = message.vk;
    part.down = message.down;
    part.x = message.x;
    part.y = message.y;
    part.btn = message.btn;
    part.wheel = message.wheel;
    part.hwheel = message.hwheel;
    part.name = message.name;
    part.run = message.run;
    return part;
}

// The same for a message and its input part: only the fields that the part
// keeps count.
size_t QueueCost(const ControlMessage& message) {
    return sizeof(ControlMessage) + (message.s ? message.s->size() : 0) + (message.name ? message.name->size() : 0);
}

}  // namespace

InputInjector::InputInjector() { thread = std::thread([this] { Run(); }); }

InputInjector::~InputInjector() {
    {
        // Set under the mutex, so the wake-up cannot fall between the
        // thread's test and its wait.
        std::lock_guard<std::mutex> lock(queueMutex);
        stop = true;
    }
    queueCv.notify_all();
    if (thread.joinable()) thread.join();
}

void InputInjector::Post(const ControlMessage& message) {
    // Weighed before anything is copied: a message that does not fit costs
    // no memory at all.
    const size_t cost = QueueCost(message);
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        if (stop) return;
        // Not a matter of speed: such a message would not fit even into an
        // empty queue.
        if (cost > kQueueBytes) {
            NoteRefused(cost);
            return;
        }
        if (queuedBytes + cost > kQueueBytes) {
            NoteDropped();
            return;
        }
        queuedBytes += cost;
        queue.push_back(InputPart(message));
    }
    queueCv.notify_one();
}

bool InputInjector::CountLoss(LossReport& report) {
    ++report.count;
    const uint64_t now = platform::GetTickCount64();
    if (report.lastTick && now - *report.lastTick < kDropWarningMs) return false;
    report.lastTick = now;
    return true;
}

void InputInjector::NoteDropped() {
    if (!CountLoss(dropped)) return;
    Logger::Instance().Warn(
        "[input] the viewer's input arrives faster than it can be injected: %llu messages dropped (the queue holds "
        "at most %zu bytes)",
        static_cast<unsigned long long>(dropped.count), kQueueBytes);
    dropped.count = 0;
}

void InputInjector::NoteRefused(size_t cost) {
    if (!CountLoss(refused)) return;
    if (refused.count == 1) {
        Logger::Instance().Warn(
            "[input] a message of %zu bytes is larger than the whole input queue (at most %zu bytes) and is refused",
            cost, kQueueBytes);
    } else {
        Logger::Instance().Warn(
            "[input] %llu messages larger than the whole input queue (at most %zu bytes) were refused, the last of "
            "%zu bytes",
            static_cast<unsigned long long>(refused.count), kQueueBytes, cost);
    }
    refused.count = 0;
}

void InputInjector::Stop() {
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        stop = true;
        queue.clear();
        queuedBytes = 0;
    }
    // Ends the injection under way, inside a piece of text and in the
    // backend's waits too.
    cancel.Cancel();
    queueCv.notify_all();
}

void InputInjector::WaitUntilEnded() {
    if (thread.joinable()) thread.join();
}

void InputInjector::SetScreenRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    std::lock_guard<std::mutex> lock(rectMutex);
    rect = {x, y, std::max(width, 1), std::max(height, 1)};
    rectSet = true;
}

void InputInjector::Run() {
    // The whole virtual screen until the capture names the streamed area.
    // Read here rather than by the constructor: a display server that does
    // not answer must not hold up the making of the session, whose end then
    // could not begin.
    const platform::VirtualScreen screen = platform::GetDisplay().VirtualScreenArea();
    {
        std::lock_guard<std::mutex> rectLock(rectMutex);
        if (!rectSet) rect = {screen.left, screen.top, std::max(screen.width, 1), std::max(screen.height, 1)};
    }
    std::unique_lock<std::mutex> lock(queueMutex);
    for (;;) {
        queueCv.wait(lock, [this] { return !queue.empty() || stop; });
        // What was queued before the stop is still injected.
        if (queue.empty()) break;
        ControlMessage message = std::move(queue.front());
        queue.pop_front();
        queuedBytes -= QueueCost(message);
        lock.unlock();
        FollowInputDesktop();
        Inject(message);
        lock.lock();
    }
    lock.unlock();
    ReleaseHeld();
    platform::GetInput().GiveBack();
    if (desktop != 0) {
        // A desktop that the thread is still assigned to cannot be closed:
        // the thread goes home first. Should that be refused, the handle
        // stays open until the process ends.
        platform::Desktops& desktops = platform::GetDesktops();
        if (desktops.SetThreadDesktop(home)) desktops.CloseDesktop(desktop);
        desktop = 0;
        home = 0;
    }
}

void InputInjector::FollowInputDesktop() {
    // For every message: the input desktop may have changed since the last
    // one (the secure desktop came up or went away). When it cannot be
    // opened or assigned, the thread stays where it is.
    platform::Desktops& desktops = platform::GetDesktops();
    // With all nine desktop rights, not capture's three: input works the
    // desktop's windows, not only its picture.
    const platform::DesktopHandle input = desktops.OpenInputDesktop(platform::DesktopAccess::All);
    if (input == 0) return;
    // The desktop the thread had before its first attachment, to go back to
    // at its end.
    if (desktop == 0) home = desktops.ThreadDesktop();
    if (!desktops.SetThreadDesktop(input)) {
        desktops.CloseDesktop(input);
        return;
    }
    if (desktop != 0) desktops.CloseDesktop(desktop);
    desktop = input;
}

void InputInjector::Inject(const ControlMessage& message) {
    const bool hasText = message.s.has_value() && !message.s->empty();
    switch (static_cast<ControlMessageType>(message.t)) {
        case ControlMessageType::Text:
            if (hasText) TypeText(*message.s);
            break;
        case ControlMessageType::Key:
            SendKey(static_cast<uint16_t>(message.vk & 0xFFFF), message.down);
            break;
        case ControlMessageType::Mouse:
            SendMouse(message);
            break;
        case ControlMessageType::Credentials:
            if (!hasText) break;
            if (message.name.has_value() && !message.name->empty()) {
                TypeText(*message.name);
                SendKey(kTabKey, true);
                SendKey(kTabKey, false);
                platform::SleepFor(kCredentialPause);
            }
            if (cancel.Cancelled()) break;
            TypeText(*message.s);
            if (message.run && !cancel.Cancelled()) {
                platform::SleepFor(kCredentialPause);
                SendKey(kEnterKey, true);
                SendKey(kEnterKey, false);
            }
            break;
        default:
            break;
    }
}

void InputInjector::TypeText(const std::string& utf8) {
    const std::wstring units = platform::Utf8ToUtf16(utf8);
    if (units.empty()) return;
    // Control characters too are typed as their units, never as keys.
    std::vector<InputRecord> records;
    for (size_t start = 0; start < units.size();) {
        if (cancel.Cancelled()) return;
        size_t end = std::min(units.size(), start + kTextPieceUnits);
        // A surrogate pair stays in one piece.
        if (end < units.size() && (static_cast<uint16_t>(units[end - 1]) & 0xFC00) == 0xD800) ++end;
        records.clear();
        for (size_t i = start; i < end; ++i) {
            const auto code = static_cast<uint16_t>(units[i]);
            records.push_back(InputRecord::Keyboard(0, code, platform::kKeyUnicode));
            records.push_back(InputRecord::Keyboard(0, code, platform::kKeyUnicode | platform::kKeyUp));
        }
        SendRecords(records, &cancel);
        start = end;
    }
}

void InputInjector::SendKey(uint16_t vk, bool down) {
    // A release goes out even for a key that was never pressed here: the
    // viewer may know better what is down.
    if (down) {
        heldKeys.insert(vk);
    } else {
        heldKeys.erase(vk);
    }
    // A release is never cancelled: the key is no longer counted as held,
    // so nothing else would let it go.
    const InputRecord record = KeyRecord(vk, down);
    SendRecords({&record, 1}, down ? &cancel : nullptr);
}

void InputInjector::SendMouse(const ControlMessage& message) {
    uint32_t flags = platform::kMouseMove | platform::kMouseVirtualDesk | platform::kMouseAbsolute;
    int32_t data = 0;
    // At most one wheel or one button transition rides on each move.
    if (message.wheel != 0) {
        flags |= platform::kMouseWheel;
        data = message.wheel;
    } else if (message.hwheel != 0) {
        flags |= platform::kMouseHWheel;
        data = message.hwheel;
    } else if (message.btn.has_value() && *message.btn >= 0 && *message.btn < static_cast<int32_t>(kButtonFlags.size())) {
        const ButtonFlags& button = kButtonFlags[static_cast<size_t>(*message.btn)];
        flags |= message.down ? button.down : button.up;
        if (message.down) {
            heldButtons.insert(*message.btn);
        } else {
            heldButtons.erase(*message.btn);
        }
    }

    Rect area;
    {
        std::lock_guard<std::mutex> lock(rectMutex);
        area = rect;
    }
    // Read for every event: monitors come and go during a session.
    const platform::VirtualScreen screen = platform::GetDisplay().VirtualScreenArea();
    const int32_t dx = ToVirtualDesk(message.x, area.x, area.width, screen.left, screen.width);
    const int32_t dy = ToVirtualDesk(message.y, area.y, area.height, screen.top, screen.height);
    const InputRecord record = InputRecord::Mouse(dx, dy, data, flags);
    // A button release is never cancelled, like a key's.
    SendRecords({&record, 1}, (flags & kAnyButtonUp) != 0 ? nullptr : &cancel);
}

void InputInjector::ReleaseHeld() {
    // Not cancellable: what the viewer held is let go also after a stop.
    for (uint16_t vk : heldKeys) {
        const InputRecord record = KeyRecord(vk, false);
        SendRecords({&record, 1}, nullptr);
    }
    heldKeys.clear();
    // A button left down would keep dragging or grabbing on this machine
    // after the viewer is gone. The release does not move the pointer.
    for (int32_t button : heldButtons) {
        const InputRecord record = InputRecord::Mouse(0, 0, 0, kButtonFlags[static_cast<size_t>(button)].up);
        SendRecords({&record, 1}, nullptr);
    }
    heldButtons.clear();
}

}  // namespace ksv::agent
