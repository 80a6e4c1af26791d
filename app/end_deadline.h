// A time limit for the end of a serve run. The threads of a session wait for
// the X server inside Xlib calls that nothing can wake (the capture thread
// between frames, the input injector letting keys go, the clipboard watcher,
// the connection's reader while it handles a control message), so a server
// that does not answer (another client holds a server grab, the server's
// process is stopped) would hold the end, and the process, for as long as it
// does not answer. Once the end begins (a termination request, or Begin)
// the run has kLimit to finish; then a watchdog thread writes one line that
// names what the end still waits for and ends the process at once, without
// destructors or exit handlers that could wait for the server again. On
// Windows the same holds for a call that a hung window holds (the clipboard's
// owner, asked to let its content go).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace ksv::agent {

class EndDeadline {
public:
    static constexpr std::chrono::milliseconds kLimit{1500};

    // Starts the watchdog, which from now on watches for a termination
    // request.
    EndDeadline();
    // Finished, then joins the watchdog.
    ~EndDeadline();
    EndDeadline(const EndDeadline&) = delete;
    EndDeadline& operator=(const EndDeadline&) = delete;

    // The end has begun for another reason (the viewer left); a second call
    // changes nothing.
    void Begin();
    // What the run waits for from now on: a static text naming a thread or a
    // stage that talks to the X server ("the capture thread"); null for
    // stages that do not.
    void Waiting(const char* what);
    // A session runs from now on: past the limit the run still ends with 0
    // and with the line that the session ended.
    void SessionStarted();
    // The viewer's connection, watched from now on: the end begins once
    // gone() says the viewer has left, and as the end begins close() shuts
    // the connection, whatever the run's own thread is held in. Both are
    // called on the watchdog's thread; empty functions stop the watch, which
    // must happen before the connection goes.
    void WatchViewer(std::function<bool()> gone, std::function<void()> close);
    // The keys and buttons that the viewer holds are being let go: until
    // InputReleased, a server that does not answer keeps them down.
    void ReleasingInput();
    // The keys and buttons that the viewer held are up again.
    void InputReleased();
    // The run has logged the termination request itself.
    void RequestLogged();
    // The end is over: the watchdog does nothing more. Where it has already
    // given up, this never returns: the watchdog is ending the process.
    void Finished();

private:
    void Watch();
    [[noreturn]] void Expire(const char* what, bool session, bool keysHeld, bool requestLogged);

    std::mutex mutex;
    std::condition_variable changed;
    bool begun = false;
    bool finished = false;
    bool expired = false;
    bool sessionStarted = false;
    bool requestLogged = false;
    bool releasingInput = false;
    bool inputReleased = false;
    const char* waitingFor = nullptr;
    std::function<bool()> viewerGone;
    std::function<void()> closeViewer;
    std::thread watchdog;
};

}  // namespace ksv::agent
