// Synthetic input on Windows: one SendInput call per batch, so that no other
// input comes between the records. The record flags are the system's own
// KEYEVENTF_* and MOUSEEVENTF_* bits and pass through unchanged.
#include <windows.h>

#include <vector>

#include "platform/input.h"
#include "platform/machine_services.h"

namespace ksv::platform {
namespace {

static_assert(kKeyExtended == KEYEVENTF_EXTENDEDKEY && kKeyUp == KEYEVENTF_KEYUP && kKeyUnicode == KEYEVENTF_UNICODE);
static_assert(kMouseMove == MOUSEEVENTF_MOVE && kMouseLeftDown == MOUSEEVENTF_LEFTDOWN &&
              kMouseLeftUp == MOUSEEVENTF_LEFTUP && kMouseRightDown == MOUSEEVENTF_RIGHTDOWN &&
              kMouseRightUp == MOUSEEVENTF_RIGHTUP && kMouseMiddleDown == MOUSEEVENTF_MIDDLEDOWN &&
              kMouseMiddleUp == MOUSEEVENTF_MIDDLEUP && kMouseWheel == MOUSEEVENTF_WHEEL &&
              kMouseHWheel == MOUSEEVENTF_HWHEEL && kMouseVirtualDesk == MOUSEEVENTF_VIRTUALDESK &&
              kMouseAbsolute == MOUSEEVENTF_ABSOLUTE);

INPUT ToNative(const InputRecord& record) {
    INPUT native{};
    if (record.kind == InputKind::Keyboard) {
        native.type = INPUT_KEYBOARD;
        native.ki.wVk = record.key.virtualKey;
        native.ki.wScan = record.key.scanCode;
        native.ki.dwFlags = record.key.flags;
    } else {
        native.type = INPUT_MOUSE;
        native.mi.dx = record.mouse.dx;
        native.mi.dy = record.mouse.dy;
        // The wheel delta travels in a DWORD; negative deltas keep their bits.
        native.mi.mouseData = static_cast<DWORD>(record.mouse.data);
        native.mi.dwFlags = record.mouse.flags;
    }
    return native;
}

class WindowsInput final : public Input {
public:
    // One call injects the whole batch at once: a cancel can only come
    // before it.
    uint32_t Inject(std::span<const InputRecord> records, const InputCancel* cancel) override {
        if (records.empty() || (cancel && cancel->Cancelled())) return 0;
        std::vector<INPUT> natives;
        natives.reserve(records.size());
        for (const InputRecord& record : records) natives.push_back(ToNative(record));
        return SendInput(static_cast<UINT>(natives.size()), natives.data(), sizeof(INPUT));
    }

    // SendInput types any character as it is (KEYEVENTF_UNICODE) and
    // borrows no entry of the keyboard map, so nothing is owed.
    void GiveBack() override {}
};

}  // namespace

template <>
Input& MachineService<Input>() {
    static WindowsInput input;
    return input;
}

}  // namespace ksv::platform
