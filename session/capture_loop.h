// The capture thread's loop: captures the chosen monitor, prepares each frame
// at the stream size, decides whether it is worth encoding, hands it to the
// frame stream, keeps the tile channel alive with heartbeats, pumps queued
// messages while it waits for the next frame, follows monitor changes,
// recovers from capture failures and measures itself. Each of those is a
// piece of its own beside this file; the loop only drives them, one
// iteration per frame interval, with one snapshot of the session's settings
// per iteration.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "session/capture_settings.h"

namespace ksv::agent {

class FrameStream;
class InputInjector;
struct ViewerLogLimits;

class CaptureLoop {
public:
    // What the loop uses of its session. Everything must outlive Run.
    struct Session {
        FrameStream& stream;
        // One snapshot of the settings, read under the settings lock; it
        // takes the keyframe requests made since the last one.
        std::function<CaptureSettings()> settings;
        // The settings lock: held from a frame's preparation to the end of
        // its coding, since the control handler reads the sender under it.
        std::mutex& settingsMutex;
        const std::atomic<bool>& stopping;
        const std::atomic<bool>& connectionOpen;
        // Cleared when the loop ends (not when it never began).
        std::atomic<bool>& running;
        // Written by the loop only.
        std::atomic<bool>& producerOverloaded;
        std::atomic<bool>& onGdi;
        InputInjector& injector;
        ViewerLogLimits& logLimits;
    };

    explicit CaptureLoop(const Session& session) : session_(session) {}

    // Until the session stops or the connection closes; at once when no
    // capturer can be made (the session then has no video).
    void Run();

private:
    Session session_;
};

}  // namespace ksv::agent
