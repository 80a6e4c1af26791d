// A deterministic stage for the capture loop: a whole agent session runs on
// simulated time with a scripted capturer and a scripted link, one loop
// iteration after another, and the test reads what the viewer received and
// when. Nothing depends on how fast the machine is.
//
// - Time stands still until the capture thread sleeps (or a scripted capture
//   takes its time); then it jumps by exactly the sleep. Other threads that
//   sleep (the clipboard watcher) wait a little real time and move nothing.
// - The capturer shows the pictures the script gives from given times on and
//   reports a change when the picture changed or a change notice came (one
//   whose pixels equal what was shown already); a capture may take simulated
//   time.
// - The connection is never started: the stage itself plays its writer. A
//   tile message leaves the queue the link's hold time after it was queued,
//   and is then read and painted as a viewer would.
//
// Times are loop milliseconds: 0 is when the session starts. The script may
// be extended before Start and, for times still to come, whenever RunUntil
// has returned.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/screen_capturer.h"
#include "platform/clock.h"
#include "platform/sim/sim_clipboard.h"
#include "platform/sim/sim_input.h"
#include "platform/sim/sim_secure_attention.h"
#include "session/agent_session.h"
#include "session/control_message.h"
#include "tests/support/sim_capture_machine.h"
#include "tests/support/tile_stream_canvas.h"
#include "tests/support/tile_stream_reader.h"
#include "tiles/wic_image_codec.h"
#include "transport/connection.h"

namespace ksv::agent::testing {

// The pixel at (x, y) of the captured area as 0xAARRGGBB.
using ScreenPicture = std::function<uint32_t(int32_t x, int32_t y)>;

// The loop tests' plain screen: two colours in 16 x 16 blocks, so palette
// tiles only and nothing to refine.
uint32_t Blocks(int32_t x, int32_t y);

// The picture as top-down BGRA bytes of width x height.
std::vector<uint8_t> RenderPicture(const ScreenPicture& picture, int32_t width, int32_t height);

class CaptureLoopHarness {
public:
    // A width x height screen (monitor 0 of the simulated machine) that
    // shows picture from the start; the session's options as given.
    CaptureLoopHarness(int32_t width, int32_t height, ScreenPicture picture, SessionOptions options = {});
    // Finish.
    ~CaptureLoopHarness();
    CaptureLoopHarness(const CaptureLoopHarness&) = delete;
    CaptureLoopHarness& operator=(const CaptureLoopHarness&) = delete;

    // The script.
    void ShowAt(int64_t atMs, ScreenPicture picture);
    // A change notice at atMs whose image is the one shown already.
    void NoticeAt(int64_t atMs);
    // Captures from atMs on take durationMs of simulated time.
    void CaptureTakesFrom(int64_t atMs, int64_t durationMs);
    // Captures that begin at fromMs or later and before toMs fail. From
    // then on the machine can make no other capturer, so that the loop's
    // rebuilds keep this scripted one; desktopFails: reattaching to the
    // input desktop fails as well.
    void CaptureFailsBetween(int64_t fromMs, int64_t toMs, bool desktopFails = false);
    // Tile messages queued from atMs on leave holdMs later (0: at the next
    // sleep), in queue order.
    void LinkHoldsFrom(int64_t atMs, int64_t holdMs);
    // A control message from the viewer, handled once time has passed atMs.
    void ControlAt(int64_t atMs, const ControlMessage& message);

    // Starts the session; the loop does not run past time 0 until RunUntil.
    void Start();
    // Lets the loop run until a sleep would take it past atMs, and holds it
    // there. False when it did not get there within a minute of real time.
    bool RunUntil(int64_t atMs);
    // Stops the session and lets the loop end.
    void Finish();

    // Read after RunUntil returned or after Finish.
    int64_t Now() const;
    // When each capture began.
    const std::vector<int64_t>& CaptureTimes() const { return captureTimes_; }
    // What the viewer read, and when each frame and heartbeat was queued.
    const TileStreamReader& Stream() const { return reader_; }
    const std::vector<int64_t>& FrameTimes() const { return frameTimes_; }
    const std::vector<int64_t>& HeartbeatTimes() const { return heartbeatTimes_; }
    // The viewer's picture after every frame that left the link.
    const TileStreamCanvas& Canvas() const { return canvas_; }
    AgentSession& Session() { return *session_; }

private:
    class Clock;
    class ScriptedCapturer;
    struct Shown {
        int64_t at;
        ScreenPicture picture;
    };
    struct Step {
        int64_t at;
        int64_t value;
    };

    // On the capture thread: moves time on by durationMs, lets the messages
    // go whose time has come and handles the control messages now due.
    void Advance(int64_t durationMs);
    void SleepOnCaptureThread(int64_t durationMs);
    void ReleaseDueLocked(int64_t now);
    // The value of the last step at or before now.
    static int64_t ValueAt(const std::vector<Step>& steps, int64_t now);

    const int32_t width_;
    const int32_t height_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int64_t now_ = 0;
    int64_t target_ = 0;
    bool parked_ = false;
    bool freeRunning_ = false;
    bool finished_ = false;

    std::vector<Shown> shown_;
    std::vector<int64_t> notices_;
    std::vector<Step> captureDurations_;
    std::vector<std::pair<int64_t, int64_t>> failures_;
    std::vector<Step> linkHolds_;
    std::vector<std::pair<int64_t, ControlMessage>> controls_;
    size_t controlsDone_ = 0;

    // The tile queue's messages by the time they were queued, oldest first.
    std::vector<int64_t> queuedAt_;
    std::vector<int64_t> captureTimes_;
    std::vector<int64_t> frameTimes_;
    std::vector<int64_t> heartbeatTimes_;
    TileStreamReader reader_;
    WicImageCodec decoder_;
    TileStreamCanvas canvas_{&decoder_};
    size_t painted_ = 0;

    std::unique_ptr<Clock> clock_;
    test_support::SimCaptureMachine machine_;
    platform::sim::ScopedSimInput input_;
    platform::sim::ScopedSimClipboard clipboard_;
    platform::sim::ScopedSimSecureAttention secureAttention_;
    std::unique_ptr<ScreenCapturer> capturerHandle_;
    std::unique_ptr<Connection> connection_;
    std::unique_ptr<AgentSession> session_;
};

}  // namespace ksv::agent::testing
