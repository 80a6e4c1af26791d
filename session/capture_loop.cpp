// The capture thread: captures the chosen monitor, prepares each frame at the
// stream size, decides whether it is worth encoding, hands it to the tile
// sender, keeps the tile channel alive with heartbeats, pumps queued messages
// while it waits for the next frame, follows monitor changes, recovers from
// capture failures and measures itself.
//
// The loop is paced, not driven by events: one capture per frame interval of
// the rate ladder, slowed to 8 per second once the screen has been still for
// a second. Changes go out at once on an idle link or when they start a new
// run; inside a busy run they wait until the run is 100 ms old, and the still
// frame after a run carries its last state. Timers run on the steady clock
// of platform/clock.h.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>

#include "capture/desktop_attachment.h"
#include "capture/dxgi_screen_capturer.h"
#include "capture/shared_screen_capturer.h"
#include "common/logger.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "session/agent_session.h"
#include "session/capturer_factories.h"

namespace ksv::agent {
namespace {

using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr int64_t kKeepaliveMs = 1000;
constexpr int64_t kFailureHeartbeatMs = 10000;
constexpr int64_t kFirstReattachMs = 100;
constexpr int64_t kNextReattachMs = 500;
constexpr int64_t kIdleAfterMs = 1000;
constexpr int64_t kProbeIntervalMs = 20000;
constexpr int64_t kBurstAgeMs = 100;
constexpr int64_t kRefineSpacingMs = 120;
constexpr double kIdleFrameIntervalMs = 125.0;
constexpr double kPendingSliceMs = 10.0;
constexpr double kLateFactor = 1.5;
constexpr int64_t kStatisticsWindowMs = 30000;
constexpr int64_t kOverloadWindowMs = 5000;
constexpr int64_t kOverloadMinIterations = 10;
constexpr int64_t kOverloadClearMs = 10000;
constexpr int32_t kRaisedQuality = 85;

// Counts of one 30-second statistics window.
struct CaptureStatistics {
    int64_t start = 0;
    int encoded = 0;
    int unchangedSkipped = 0;
    int late = 0;
    int idlePaced = 0;
    double captureSum = 0;
    double captureMax = 0;
    int64_t captureSamples = 0;
    double encodeSum = 0;
    double encodeMax = 0;
    int64_t encodeSamples = 0;

    void Reset(int64_t now) { *this = CaptureStatistics{now}; }
};

double Average(double sum, int64_t samples) { return samples > 0 ? sum / static_cast<double>(samples) : 0.0; }

void SetInjectorRect(InputInjector& injector, ScreenCapturer& capturer) {
    injector.SetScreenRect(capturer.Left(), capturer.Top(), capturer.Width(), capturer.Height());
}

}  // namespace

void AgentSession::CaptureLoop() {
    Logger& log = Logger::Instance();
    if (!AttachToInputDesktop()) {
        log.Warn("[session] could not attach the capture thread to the input desktop; retrying during capture");
    }

    int32_t openedMonitor;
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        openedMonitor = monitor;
    }
    std::unique_ptr<ScreenCapturer> capturer = SharedScreenCapturer::Open(openedMonitor, CreateCapturerWithFallback);
    if (!capturer) {
        // The session goes on without video; running stays set.
        log.Warn("[session] no screen capturer could be created; the session has no video");
        DetachFromInputDesktop();
        return;
    }
    SetInjectorRect(injector, *capturer);
    int32_t capturedMonitor = capturer->MonitorIndex();
    onGdi = !capturer->IsDesktopDuplication();
    const auto loopStart = platform::SteadyNow();
    auto now = [&loopStart]() -> int64_t {
        return std::chrono::duration_cast<std::chrono::milliseconds>(platform::SteadyNow() - loopStart).count();
    };
    bool duplicationPossible = capturer->IsDesktopDuplication() || DesktopDuplicationWorkedOn(openedMonitor);

    const platform::VirtualScreen screen = platform::GetDisplay().VirtualScreenArea();
    log.Info("[session] capture monitor=%d bounds=(%d,%d) %dx%d virtual=(%d,%d) %dx%d", capturedMonitor,
             capturer->Left(), capturer->Top(), capturer->Width(), capturer->Height(), screen.left, screen.top,
             screen.width, screen.height);

    int64_t lastProbe = 0;
    int failedFrames = 0;
    int64_t failureStart = -1;
    int64_t lastReattach = 0;
    int reattachAttempts = 0;
    int64_t idleSince = -1;
    bool dirty = false;
    int64_t burstStart = -1;
    bool burstOld = false;
    bool previousChanged = false;
    bool lossyPending = false;
    int64_t lastSend = 0;
    int framesSent = 0;
    bool refinedBefore = false;
    int64_t lastRefine = 0;
    int offeredFrames = 0;
    CaptureStatistics stats;
    int64_t overloadStart = 0;
    int64_t overloadIterations = 0;
    int64_t overloadLate = 0;
    int64_t lastLate = 0;

    while (!stopping && connection->open) {
        sender->PumpPending();

        // A monitor the viewer selected; retried every iteration until it opens.
        int32_t requested;
        {
            std::lock_guard<std::mutex> lock(settingsMutex);
            requested = monitor;
        }
        if (requested != openedMonitor) {
            std::unique_ptr<ScreenCapturer> next = SharedScreenCapturer::Open(requested, CreateCapturerWithFallback);
            if (next) {
                capturer = std::move(next);
                SetInjectorRect(injector, *capturer);
                openedMonitor = requested;
                capturedMonitor = capturer->MonitorIndex();
                repaintRequested.store(1);
                if (viewerLogLimits.monitorSwitch.Admit()) {
                    log.Info("[session] switched capture to monitor %d bounds=(%d,%d) %dx%d", capturedMonitor,
                             capturer->Left(), capturer->Top(), capturer->Width(), capturer->Height());
                }
                duplicationPossible = capturer->IsDesktopDuplication() || DesktopDuplicationWorkedOn(requested);
                lastProbe = now();
            }
        }

        // Back from the full-frame path to Desktop Duplication while the screen is still.
        const bool duplicating = capturer->IsDesktopDuplication();
        if (duplicating) duplicationPossible = true;
        onGdi = !duplicating;
        if (duplicationPossible && !duplicating && idleSince >= 0 && now() - idleSince >= kIdleAfterMs &&
            now() - lastProbe >= kProbeIntervalMs) {
            lastProbe = now();
            if (SharedScreenCapturer::Rebuild(openedMonitor, TryDesktopDuplication)) {
                SetInjectorRect(injector, *capturer);
                log.Info("[session] Desktop Duplication recovered; back off the GDI full-frame path");
            }
        }

        bool wantCursor;
        int32_t fps;
        {
            std::lock_guard<std::mutex> lock(settingsMutex);
            wantCursor = showCursor != 0;
            fps = ApplyRateCaps(RateLadderRows[rateLadder.row], options.relayed, onGdi).fps;
        }
        // Outside the settings lock: the shared capturer takes its own mutex.
        capturer->SetShowCursor(wantCursor);
        const double frameInterval = 1000.0 / std::max(fps, 1);

        const auto iterationStart = platform::SteadyNow();
        CapturedFrame frame;
        const bool captured = capturer->Capture(frame);
        const double captureMs = Milliseconds(platform::SteadyNow() - iterationStart).count();
        stats.captureSum += captureMs;
        stats.captureMax = std::max(stats.captureMax, captureMs);
        ++stats.captureSamples;

        if (!captured) {
            ++failedFrames;
            idleSince = -1;
            if (failureStart < 0) {
                failureStart = now();
                lastReattach = failureStart;
            }
            // The viewer keeps hearing from the agent during the first seconds of a failure.
            if (sender->IsOpen() && now() - failureStart < kFailureHeartbeatMs && now() - lastSend >= kKeepaliveMs &&
                framesSent > 0) {
                sender->SendHeartbeat();
                lastSend = now();
            }
            const int64_t sinceReattach = now() - lastReattach;
            if (sinceReattach >= (reattachAttempts == 0 ? kFirstReattachMs : kNextReattachMs)) {
                ++reattachAttempts;
                log.Warn(
                    "[session] capture failing for %lld ms (%d frames, attempt %d); reattaching to the active input "
                    "desktop",
                    static_cast<long long>(now() - failureStart), failedFrames, reattachAttempts);
                DetachFromInputDesktop();
                if (!AttachToInputDesktop()) log.Warn("[session] input desktop reattach failed; capture will retry");
                int32_t wanted;
                {
                    std::lock_guard<std::mutex> lock(settingsMutex);
                    wanted = monitor;
                }
                if (wanted == openedMonitor) {
                    SharedScreenCapturer::Rebuild(wanted, CreateCapturerWithFallback);
                } else if (std::unique_ptr<ScreenCapturer> next =
                               SharedScreenCapturer::Open(wanted, CreateCapturerWithFallback)) {
                    capturer = std::move(next);
                    openedMonitor = wanted;
                }
                capturedMonitor = capturer->MonitorIndex();
                SetInjectorRect(injector, *capturer);
                lastReattach = now();
                failedFrames = 0;
            }
        } else {
            failedFrames = 0;
            failureStart = -1;
            reattachAttempts = 0;

            // From here to the end of the encoding no setting may change.
            std::lock_guard<std::mutex> lock(settingsMutex);
            const CapturedFrame view = PrepareStreamFrame(frame);
            const bool repaint = repaintRequested.exchange(0) == 1;
            const int64_t t = now();
            const bool keepaliveDue = t - lastSend >= kKeepaliveMs && framesSent > 0;
            if (sender->IsOpen() && heartbeatPending.exchange(0) == 1) {
                sender->SendHeartbeat();
                log.Info("[tiles] liveness heartbeat announced");
            }

            const bool changed = !view.unchanged;
            const bool previous = previousChanged;
            previousChanged = changed;
            if (changed) {
                if (!dirty) burstStart = t;
                dirty = true;
                idleSince = -1;
                if (t - burstStart >= kBurstAgeMs) burstOld = true;
            } else {
                if (idleSince < 0) idleSince = t;
                burstOld = dirty && t - burstStart >= kBurstAgeMs;
            }
            const bool linkIdle = sender->IsOpen() && !sender->HasPending() && sender->ChannelBacklog() == 0;
            const bool encodeNow = (changed && (linkIdle || !previous || burstOld)) || (!changed && dirty);
            const bool settle = lossyPending && !changed && !dirty;
            if (settle) lossyPending = false;
            const bool refine = !changed && !dirty && !repaint && !settle &&
                                (!refinedBefore || t - lastRefine >= kRefineSpacingMs) && sender->IsOpen() &&
                                sender->HasRefinableTiles();
            if (refine) {
                refinedBefore = true;
                lastRefine = t;
            }

            const bool encode = (framesSent == 0 && sender->IsOpen()) || repaint || settle || refine ||
                                keepaliveDue || encodeNow;
            if (!encode) {
                ++stats.unchangedSkipped;
            } else {
                ++offeredFrames;
                if (sender->IsOpen()) {
                    // A still screen's keyframe or settle pass goes out at raised quality, for this frame only.
                    const bool raised = (repaint || settle) && !changed;
                    if (raised) sender->SetQuality(std::max(tileQ, kRaisedQuality), paletteColors, -1);
                    if (repaint) {
                        sender->RequestKeyframe();
                    } else if (settle) {
                        sender->RequestCoarseRefine();
                    } else if (refine) {
                        sender->RequestLosslessRefine();
                    }
                    const auto encodeStart = platform::SteadyNow();
                    const int64_t bytes = sender->SendFrame(view);
                    const double encodeMs = Milliseconds(platform::SteadyNow() - encodeStart).count();
                    stats.encodeSum += encodeMs;
                    stats.encodeMax = std::max(stats.encodeMax, encodeMs);
                    ++stats.encodeSamples;
                    if (raised) sender->SetQuality(tileQ, paletteColors, -1);

                    if (bytes > 0) {
                        lastSend = t;
                        dirty = false;
                        if (sender->LastFrameCoarse()) lossyPending = true;
                        ++framesSent;
                        ++stats.encoded;
                        if (framesSent == 1) {
                            log.Info("[session] first tile frame %d bytes after %d captured frames",
                                     static_cast<int>(bytes), offeredFrames);
                        }
                    } else {
                        // A frame that codes to no tiles differs in nothing
                        // from what the viewer shows (a change notice came
                        // twice, or the screen went back): no change is left
                        // unsent, so the screen counts as still from here on
                        // and can settle and refine.
                        if (sender->LastFrameEncoded()) dirty = false;
                        if (keepaliveDue) {
                            sender->SendHeartbeat();
                            lastSend = t;
                        }
                    }
                }
            }
        }

        // Pacing: sleep out the frame interval, in short slices while
        // messages wait, pumping between them.
        const double elapsed = Milliseconds(platform::SteadyNow() - iterationStart).count();
        double target = frameInterval;
        if (idleSince >= 0 && now() - idleSince >= kIdleAfterMs && frameInterval < kIdleFrameIntervalMs) {
            target = kIdleFrameIntervalMs;
            ++stats.idlePaced;
        }
        if (target - elapsed > 0) {
            const auto deadline =
                platform::SteadyNow() +
                std::chrono::microseconds(static_cast<int64_t>((target - elapsed) * 1000.0));
            while (!stopping) {
                double left = Milliseconds(deadline - platform::SteadyNow()).count();
                if (left <= 0) break;
                if (sender->HasPending()) left = std::min(left, kPendingSliceMs);
                left = std::max(left, 1.0);
                platform::SleepFor(std::chrono::milliseconds(static_cast<int64_t>(left)));
                sender->PumpPending();
            }
            if (stopping) break;
        } else {
            if (elapsed > kLateFactor * frameInterval) {
                ++stats.late;
                ++overloadLate;
                lastLate = now();
            }
            platform::SleepFor(std::chrono::milliseconds(2));
        }

        if (now() - stats.start >= kStatisticsWindowMs) {
            const int64_t end = now();
            log.Info(
                "[session] capture %s: %d encoded, %d unchanged-skipped, %d late in the last %.0f s; capture "
                "avg/max=%.2f/%.2f ms (%lld samples), encode+admit avg/max=%.2f/%.2f ms (%lld samples)%s",
                stats.late > 0 ? "loop overloaded" : "stats", stats.encoded, stats.unchangedSkipped, stats.late,
                static_cast<double>(end - stats.start) / 1000.0, Average(stats.captureSum, stats.captureSamples),
                stats.captureMax, static_cast<long long>(stats.captureSamples),
                Average(stats.encodeSum, stats.encodeSamples), stats.encodeMax,
                static_cast<long long>(stats.encodeSamples), stats.idlePaced > 0 ? "; idle-paced" : "");
            stats.Reset(end);
        }

        // More than a fifth of a window's iterations late: the producer is overloaded.
        ++overloadIterations;
        if (now() - overloadStart >= kOverloadWindowMs) {
            if (overloadIterations >= kOverloadMinIterations && overloadLate * 5 > overloadIterations) {
                producerOverloaded = true;
            }
            overloadStart = now();
            overloadIterations = 0;
            overloadLate = 0;
        }
        if (producerOverloaded && now() - lastLate >= kOverloadClearMs) producerOverloaded = false;
    }

    DetachFromInputDesktop();
    running = false;
    log.Info("[session] capture loop ended");
    capturer.reset();
}

}  // namespace ksv::agent
