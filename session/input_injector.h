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
#include <set>
#include <string>
#include <thread>

#include "platform/desktop.h"
#include "session/control_message.h"

namespace ksv::agent {

class InputInjector {
public:
    // The streamed area starts as the whole virtual screen; the thread starts.
    InputInjector();
    // Works off the queue, releases what is held and joins the thread.
    ~InputInjector();
    InputInjector(const InputInjector&) = delete;
    InputInjector& operator=(const InputInjector&) = delete;

    // Queues a copy of the message; dropped once the injector is stopping.
    // Never waits for injection.
    void Post(const ControlMessage& message);
    // The streamed area in virtual-screen pixels, which the viewer's
    // 0..65535 positions span; width and height are raised to at least 1.
    void SetScreenRect(int32_t x, int32_t y, int32_t width, int32_t height);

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
    static void TypeText(const std::string& utf8);
    void SendKey(uint16_t vk, bool down);
    void SendMouse(const ControlMessage& message);
    void ReleaseHeld();

    std::mutex queueMutex;
    std::condition_variable queueCv;
    std::deque<ControlMessage> queue;
    bool stop = false;
    std::mutex rectMutex;
    Rect rect;
    // Injector thread only: keys pressed and not yet released, ascending, and
    // the mouse buttons (0 left, 1 right, 2 middle) likewise.
    std::set<uint16_t> heldKeys;
    std::set<int32_t> heldButtons;
    platform::DesktopHandle desktop = 0;
    std::thread thread;
};

}  // namespace ksv::agent
