#include "session/capture_loop.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "capture/desktop_attachment.h"
#include "common/logger.h"
#include "platform/display.h"
#include "session/capture_recovery.h"
#include "session/capture_source.h"
#include "session/capture_statistics.h"
#include "session/channel_heartbeats.h"
#include "session/encode_decision.h"
#include "session/frame_pacer.h"
#include "session/frame_stream.h"
#include "session/loop_clock.h"
#include "session/overload_meter.h"
#include "session/stream_frame_preparation.h"
#include "session/viewer_log_limits.h"

namespace ksv::agent {
namespace {

LogRateLimiter* LinesOf(RepaintCause cause, ViewerLogLimits& limits) {
    switch (cause) {
        case RepaintCause::ViewerRequest: return &limits.repaint;
        case RepaintCause::QualityReport: return &limits.quality;
        case RepaintCause::None: break;
    }
    return nullptr;
}

}  // namespace

void CaptureLoop::Run() {
    Logger& log = Logger::Instance();
    if (!AttachToInputDesktop()) {
        log.Warn("[session] could not attach the capture thread to the input desktop; retrying during capture");
    }

    CaptureSettings settings = session_.settings();
    CaptureSource source(session_.injector, session_.logLimits.monitorSwitch);
    if (!source.Open(settings.monitor)) {
        // The session goes on without video; running stays set.
        log.Warn("[session] no screen capturer could be created; the session has no video");
        DetachFromInputDesktop();
        return;
    }
    session_.onGdi = !source.OnDuplication();
    const LoopClock clock;
    CaptureRecovery recovery(source, clock);
    {
        ScreenCapturer& capturer = source.Capturer();
        const platform::VirtualScreen screen = platform::GetDisplay().VirtualScreenArea();
        log.Info("[session] capture monitor=%d bounds=(%d,%d) %dx%d virtual=(%d,%d) %dx%d", source.CapturedMonitor(),
                 capturer.Left(), capturer.Top(), capturer.Width(), capturer.Height(), screen.left, screen.top,
                 screen.width, screen.height);
    }

    FrameStream& stream = session_.stream;
    EncodeDecision decision;
    ChannelHeartbeats heartbeats;
    FramePacer pacer(stream, session_.stopping);
    CaptureStatistics stats;
    OverloadMeter overload(session_.producerOverloaded);
    StreamFramePreparation preparation(session_.logLimits.streamSize);
    // A switch asks for a keyframe of the new monitor; a viewer that flips
    // monitors gets its keyframe lines within the switch lines' limit.
    bool switchedMonitor = false;
    // A keyframe request waits for the next successful capture.
    RepaintCause pendingRepaint = settings.repaint;
    int32_t streamWidth = 0;
    int32_t streamHeight = 0;
    LogRateLimiter* resizedLines = nullptr;

    while (!session_.stopping && session_.connectionOpen) {
        stream.PumpPending();
        settings = session_.settings();
        if (settings.repaint != RepaintCause::None) pendingRepaint = settings.repaint;

        // A monitor the viewer selected; retried every iteration until it opens.
        if (settings.monitor != source.OpenedMonitor() && source.SwitchTo(settings.monitor)) {
            switchedMonitor = true;
            recovery.MonitorSwitched(clock.Now());
        }
        const bool onGdi = !source.OnDuplication();
        session_.onGdi = onGdi;
        if (recovery.ProbeDue(clock.Now(), decision.StillForASecond(clock.Now()))) recovery.Probe(clock.Now());

        // The shared capturer takes its own mutex.
        source.Capturer().SetShowCursor(settings.showCursor);
        pacer.SetFps(ApplyRateCaps(settings.rate, settings.relayed, onGdi).fps);

        const auto iterationStart = pacer.BeginIteration();
        CapturedFrame frame;
        const bool captured = source.Capturer().Capture(frame);
        stats.AddCapture(MillisecondsSince(iterationStart));

        if (!captured) {
            recovery.CaptureFailed(clock.Now());
            decision.CaptureFailed();
            // The viewer keeps hearing from the agent during the first seconds of a failure.
            const int64_t now = clock.Now();
            if (stream.IsOpen() && heartbeats.DueWhileFailing(now, recovery.FailingForMs(now))) {
                stream.SendHeartbeat();
                heartbeats.HeartbeatSent(now);
            }
            if (recovery.ReattachDue(clock.Now())) recovery.Reattach(settings.monitor);
        } else {
            recovery.CaptureSucceeded();
            // From here to the end of the encoding the control handler waits.
            std::lock_guard<std::mutex> lock(session_.settingsMutex);
            const CapturedFrame view = preparation.Prepare(frame, settings);
            const RepaintCause cause = std::exchange(pendingRepaint, RepaintCause::None);
            LogRateLimiter* keyframeLines =
                switchedMonitor ? &session_.logLimits.monitorSwitch : LinesOf(cause, session_.logLimits);
            const bool repaint = switchedMonitor || cause != RepaintCause::None;
            switchedMonitor = false;
            // A new stream size after the first (a viewport or a monitor the
            // viewer chose) forces a keyframe too, with the next frame sent.
            if (streamWidth != 0 && (view.width != streamWidth || view.height != streamHeight)) {
                resizedLines = &session_.logLimits.streamSize;
            }
            streamWidth = view.width;
            streamHeight = view.height;
            if (!keyframeLines) keyframeLines = resizedLines;

            const int64_t t = clock.Now();
            if (heartbeats.TakeLiveness(stream.IsOpen())) {
                stream.SendHeartbeat();
                log.Info("[tiles] liveness heartbeat announced");
            }
            const EncodeOutcome outcome =
                decision.Decide(t, !view.unchanged, repaint, stream.Link(), heartbeats, [&](const EncodeChoice& choice) {
                    FrameOrder order = choice.Order();
                    order.keyframeLines = keyframeLines;
                    const auto encodeStart = platform::SteadyNow();
                    const SentFrame sent = stream.Send(view, order, settings.coder);
                    stats.AddEncode(MillisecondsSince(encodeStart));
                    return sent;
                });
            if (outcome.offered) resizedLines = nullptr;
            if (!outcome.choice.encode) stats.CountUnchangedSkipped();
            if (outcome.sent.bytes > 0) stats.CountEncoded();
            if (outcome.firstFrame) {
                log.Info("[session] first tile frame %d bytes after %d captured frames",
                         static_cast<int>(outcome.sent.bytes), decision.OfferedFrames());
            }
            if (outcome.heartbeatInstead) {
                stream.SendHeartbeat();
                heartbeats.HeartbeatSent(t);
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
    session_.running = false;
    log.Info("[session] capture loop ended");
    source.Close();
}

}  // namespace ksv::agent
