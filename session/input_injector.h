// The viewer's input, injected on this machine. The control handler only
// queues a copy of each message; the injector's own thread takes them in
// arrival order, attaches itself to the input desktop for each one and
// injects it: text as Unicode key events, keys by virtual key, the pointer
// in absolute virtual-desktop coordinates with its buttons and wheels, and
// credentials with their pauses. Keys and buttons still held when the
// injector ends are released. Carried by the platform's input, desktops,
// display and clock (platform/input.h, platform/desktop.h,
// platform/display.h, platform/clock.h).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform/desktop.h"
#include "platform/input_cancel.h"
#include "session/control_message.h"

namespace ksv::agent {

class InputInjector {
public:
    // The thread starts; it takes the whole virtual screen as the streamed
    // area until SetScreenRect names one.
    InputInjector();
    // Works off the queue (unless Stop dropped it), releases what is held and
    // joins the thread.
    ~InputInjector();
    InputInjector(const InputInjector&) = delete;
    InputInjector& operator=(const InputInjector&) = delete;

    // Queues a copy of what the injector uses of the message; dropped once
    // the injector is stopping, refused when it alone is larger than
    // kQueueBytes, and dropped when the queue would pass kQueueBytes (each
    // with a warning at most every few seconds). Never waits for injection.
    void Post(const ControlMessage& message);
    // The session has ended: queued input is dropped and the input being
    // injected stops before its next character; held keys and buttons are
    // still released. Does not wait.
    void Stop();
    // After Stop: waits until the thread has let go of the held keys and
    // buttons and ended. On the thread that owns the injector.
    void WaitUntilEnded();
    // The streamed area in virtual-screen pixels, which the viewer's
    // 0..65535 positions span; width and height are raised to at least 1.
    void SetScreenRect(int32_t x, int32_t y, int32_t width, int32_t height);

    // What the queue may hold: a viewer that sends faster than input can be
    // injected loses the excess instead of growing the agent's memory.
    static constexpr size_t kQueueBytes = 1u << 20;

private:
    struct Rect {
        int32_t x = 0;
        int32_t y = 0;
        int32_t width = 1;
        int32_t height = 1;
    };

    void Run();
    void FollowInputDesktop();
    void Inject(const ControlMessage& message);
    void TypeText(const std::string& utf8);
    // Input lost at the queue is reported at most every few seconds, with
    // how much was lost since the last report.
    struct LossReport {
        uint64_t count = 0;
        std::optional<uint64_t> lastTick;
    };
    // Counts one loss; true when it is time to report the count.
    static bool CountLoss(LossReport& report);
    // A full queue, and a message larger than the whole queue (cost: what it
    // would take of the queue).
    void NoteDropped();
    void NoteRefused(size_t cost);
    void SendKey(uint16_t vk, bool down);
    void SendMouse(const ControlMessage& message);
    void ReleaseHeld();

    std::mutex queueMutex;
    std::condition_variable queueCv;
    std::deque<ControlMessage> queue;
    bool stop = false;
    // Guarded by queueMutex: the bytes the queue holds, and the losses not
    // yet reported.
    size_t queuedBytes = 0;
    LossReport dropped;
    LossReport refused;
    // Set by Stop: the input being injected is no longer wanted.
    platform::InputCancel cancel;
    std::mutex rectMutex;
    Rect rect;
    // Whether SetScreenRect has named the area, which the first read of the
    // whole screen must then not replace.
    bool rectSet = false;
    // Injector thread only: keys pressed and not yet released, ascending, and
    // the mouse buttons (0 left, 1 right, 2 middle) likewise.
    std::set<uint16_t> heldKeys;
    std::set<int32_t> heldButtons;
    platform::DesktopHandle desktop = 0;
    // The thread's own desktop from before its first attachment; not owned.
    platform::DesktopHandle home = 0;
    std::thread thread;
};

}  // namespace ksv::agent
