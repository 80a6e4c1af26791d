// The capture thread: captures the chosen monitor, prepares each frame at the
// stream size, decides whether it is worth encoding, hands it to the tile
// sender, keeps the tile channel alive with heartbeats, pumps queued messages
// while it waits for the next frame, follows monitor changes, recovers from
// capture failures and measures itself. Each of those is a piece of its own
// beside this file; the loop only drives them, one iteration per frame
// interval.
#include <algorithm>
#include <chrono>
#include <cstdint>

#include "capture/desktop_attachment.h"
#include "common/logger.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "session/agent_session.h"
#include "session/capture_recovery.h"
#include "session/capture_source.h"
#include "session/capture_statistics.h"
#include "session/encode_decision.h"
#include "session/frame_pacer.h"
#include "session/loop_clock.h"
#include "session/overload_meter.h"

namespace ksv::agent {
namespace {

using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr int32_t kRaisedQuality = 85;

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return Milliseconds(platform::SteadyNow() - start).count();
}

// Encodes and sends the chosen frame with the one request its choice makes,
// timed; its payload bytes.
int64_t SendChosenFrame(TileStreamSender& sender, const CapturedFrame& view, const EncodeChoice& choice,
                        int32_t tileQ, int32_t paletteColors, CaptureStatistics& stats) {
    if (choice.Raised()) sender.SetQuality(std::max(tileQ, kRaisedQuality), paletteColors, -1);
    if (choice.repaint) {
        sender.RequestKeyframe();
    } else if (choice.settle) {
        sender.RequestCoarseRefine();
    } else if (choice.refine) {
        sender.RequestLosslessRefine();
    }
    const auto encodeStart = platform::SteadyNow();
    const int64_t bytes = sender.SendFrame(view);
    stats.AddEncode(MillisecondsSince(encodeStart));
    if (choice.Raised()) sender.SetQuality(tileQ, paletteColors, -1);
    return bytes;
}

}  // namespace

int32_t AgentSession::RequestedMonitor() {
    std::lock_guard<std::mutex> lock(settingsMutex);
    return monitor;
}

void AgentSession::CaptureLoop() {
    Logger& log = Logger::Instance();
    if (!AttachToInputDesktop()) {
        log.Warn("[session] could not attach the capture thread to the input desktop; retrying during capture");
    }

    CaptureSource source(injector, viewerLogLimits.monitorSwitch);
    if (!source.Open(RequestedMonitor())) {
        // The session goes on without video; running stays set.
        log.Warn("[session] no screen capturer could be created; the session has no video");
        DetachFromInputDesktop();
        return;
    }
    onGdi = !source.Capturer().IsDesktopDuplication();
    const LoopClock clock;
    CaptureRecovery recovery(source, clock);
    {
        ScreenCapturer& capturer = source.Capturer();
        const platform::VirtualScreen screen = platform::GetDisplay().VirtualScreenArea();
        log.Info("[session] capture monitor=%d bounds=(%d,%d) %dx%d virtual=(%d,%d) %dx%d", source.CapturedMonitor(),
                 capturer.Left(), capturer.Top(), capturer.Width(), capturer.Height(), screen.left, screen.top,
                 screen.width, screen.height);
    }

    EncodeDecision decision;
    FramePacer pacer(*sender, stopping);
    CaptureStatistics stats;
    OverloadMeter overload(producerOverloaded);

    while (!stopping && connection->open) {
        sender->PumpPending();

        // A monitor the viewer selected; retried every iteration until it opens.
        const int32_t requested = RequestedMonitor();
        if (requested != source.OpenedMonitor() && source.SwitchTo(requested)) {
            repaintRequested.store(1);
            recovery.MonitorSwitched(clock.Now());
        }
        onGdi = !recovery.ProbeDuplication(clock.Now(), decision.StillForASecond(clock.Now()));

        bool wantCursor;
        {
            std::lock_guard<std::mutex> lock(settingsMutex);
            wantCursor = showCursor != 0;
            pacer.SetFps(CappedRateTarget().fps);
        }
        // Outside the settings lock: the shared capturer takes its own mutex.
        source.Capturer().SetShowCursor(wantCursor);

        const auto iterationStart = pacer.BeginIteration();
        CapturedFrame frame;
        const bool captured = source.Capturer().Capture(frame);
        stats.AddCapture(MillisecondsSince(iterationStart));

        if (!captured) {
            recovery.CaptureFailed(clock.Now());
            decision.CaptureFailed();
            // The viewer keeps hearing from the agent during the first seconds of a failure.
            if (sender->IsOpen() && recovery.FailureKeepsChannelAlive(clock.Now()) &&
                decision.KeepaliveDue(clock.Now())) {
                sender->SendHeartbeat();
                decision.HeartbeatSent(clock.Now());
            }
            if (recovery.ReattachDue(clock.Now())) recovery.Reattach([this] { return RequestedMonitor(); });
        } else {
            recovery.CaptureSucceeded();
            // From here to the end of the encoding no setting may change.
            std::lock_guard<std::mutex> lock(settingsMutex);
            const CapturedFrame view = PrepareStreamFrame(frame);
            const bool repaint = repaintRequested.exchange(0) == 1;
            const int64_t t = clock.Now();
            if (sender->IsOpen() && heartbeatPending.exchange(0) == 1) {
                sender->SendHeartbeat();
                log.Info("[tiles] liveness heartbeat announced");
            }
            const EncodeChoice choice = decision.Decide(t, !view.unchanged, repaint, *sender);
            if (!choice.encode) {
                stats.CountUnchangedSkipped();
            } else {
                const int offered = decision.FrameOffered();
                if (sender->IsOpen()) {
                    const int64_t bytes = SendChosenFrame(*sender, view, choice, tileQ, paletteColors, stats);
                    if (bytes > 0) {
                        stats.CountEncoded();
                        if (decision.FrameSent(t, sender->LastFrameCoarse()) == 1) {
                            log.Info("[session] first tile frame %d bytes after %d captured frames",
                                     static_cast<int>(bytes), offered);
                        }
                    } else {
                        decision.NothingSent(sender->LastFrameEncoded());
                        if (choice.keepaliveDue) {
                            sender->SendHeartbeat();
                            decision.HeartbeatSent(t);
                        }
                    }
                }
            }
        }

        const FramePacer::Ending ending = pacer.Measure(decision.StillForASecond(clock.Now()));
        if (ending.idlePaced) stats.CountIdlePaced();
        if (ending.late) {
            stats.CountLate();
            overload.CountLate(clock.Now());
        }
        if (!pacer.SleepOut(ending)) break;
        stats.ReportWhenDue(clock.Now());
        overload.EndIteration(clock.Now());
    }

    DetachFromInputDesktop();
    running = false;
    log.Info("[session] capture loop ended");
    source.Close();
}

}  // namespace ksv::agent
