// Synthetic keyboard and mouse input: records that the machine treats as if
// a user had typed or moved them, handed over as one batch.
#pragma once

#include <cstdint>
#include <span>

#include "platform/input_cancel.h"

namespace ksv::platform {

// Keyboard record flags.
constexpr uint32_t kKeyExtended = 0x0001;  // the key of the extended block (right Ctrl, arrows, ...)
constexpr uint32_t kKeyUp = 0x0002;        // released; pressed without it
constexpr uint32_t kKeyUnicode = 0x0004;   // scanCode holds a UTF-16 unit to type; virtualKey is 0

// Mouse record flags.
constexpr uint32_t kMouseMove = 0x0001;
constexpr uint32_t kMouseLeftDown = 0x0002;
constexpr uint32_t kMouseLeftUp = 0x0004;
constexpr uint32_t kMouseRightDown = 0x0008;
constexpr uint32_t kMouseRightUp = 0x0010;
constexpr uint32_t kMouseMiddleDown = 0x0020;
constexpr uint32_t kMouseMiddleUp = 0x0040;
constexpr uint32_t kMouseWheel = 0x0800;        // data: vertical delta, 120 per notch, positive away from the user
constexpr uint32_t kMouseHWheel = 0x1000;       // data: horizontal delta, positive to the right
constexpr uint32_t kMouseVirtualDesk = 0x4000;  // absolute positions span the whole virtual desktop
constexpr uint32_t kMouseAbsolute = 0x8000;     // dx, dy are 0..65535 positions, not a relative motion

// The unit of one wheel notch.
constexpr int32_t kWheelNotch = 120;

struct KeyRecord {
    uint16_t virtualKey = 0;
    uint16_t scanCode = 0;
    uint32_t flags = 0;
    bool operator==(const KeyRecord&) const = default;
};

struct MouseRecord {
    int32_t dx = 0;
    int32_t dy = 0;
    int32_t data = 0;
    uint32_t flags = 0;
    bool operator==(const MouseRecord&) const = default;
};

enum class InputKind : uint8_t { Keyboard, Mouse };

struct InputRecord {
    InputKind kind = InputKind::Keyboard;
    KeyRecord key;
    MouseRecord mouse;

    static InputRecord Keyboard(uint16_t virtualKey, uint16_t scanCode, uint32_t flags) {
        InputRecord record;
        record.key = {virtualKey, scanCode, flags};
        return record;
    }
    static InputRecord Mouse(int32_t dx, int32_t dy, int32_t data, uint32_t flags) {
        InputRecord record;
        record.kind = InputKind::Mouse;
        record.mouse = {dx, dy, data, flags};
        return record;
    }
    bool operator==(const InputRecord&) const = default;
};

class Input {
public:
    virtual ~Input() = default;
    // Injects the records in order, as one uninterrupted sequence; returns how
    // many of them were injected. Once cancel (when given) is set, no further
    // record goes out: keys the batch pressed are still let go.
    virtual uint32_t Inject(std::span<const InputRecord> records, const InputCancel* cancel) = 0;
    uint32_t Inject(std::span<const InputRecord> records) { return Inject(records, nullptr); }
    // Gives back what injecting borrowed from the machine (keyboard map
    // entries lent to characters without a key), once the programs that got
    // the input can no longer be reading it with them. The injector calls
    // it when it ends.
    virtual void GiveBack() = 0;
};

// The input in force: the machine's own unless a test installed another.
Input& GetInput();
// Installs an input for the whole process; null puts the machine's back.
// The installed input must outlive every use.
void InstallInput(Input* input);

}  // namespace ksv::platform
