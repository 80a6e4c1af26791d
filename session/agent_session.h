// One supporter session on one secured connection. It owns everything that
// serves that supporter: the photographic tile codec, the input injector and
// its thread, the clipboard synchronisation and its watcher, the tile sender
// with its channel transport, the rate ladder with the settings the viewer's
// quality reports choose, and the capture thread that streams the screen.
//
// Threads: the main thread constructs, starts, stops and destroys it; the
// connection's reader thread delivers control messages; the capture thread
// runs the capture loop; the clipboard watcher sends clipboard changes and
// the clipboard writer places the viewer's texts.
//
// settingsMutex hands the settings over between the control handler and the
// capture thread: it guards the ladder, the tile settings, gray, viewport,
// preset, monitor and pointer display. The capture loop reads them all at
// once at the start of each iteration and alone gives the sender its coder
// settings, just before the frame they code; it holds the lock from the
// preparation of a frame to the end of its encoding, during which the
// control handler's read-outs of the sender wait. A change therefore always
// lands between two frames. Under it a thread
// may take the connection's mutex and the log mutex, never the reverse, and
// never waits for another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "capture/screen_capturer.h"
#include "common/quality_preset.h"
#include "session/capture_settings.h"
#include "session/clipboard_sync.h"
#include "session/control_message.h"
#include "session/input_injector.h"
#include "session/rate_ladder.h"
#include "session/sender_frame_stream.h"
#include "session/session_options.h"
#include "session/viewer_log_limits.h"
#include "tiles/tile_stream_sender.h"
#include "tiles/wic_image_codec.h"
#include "transport/connection.h"

namespace ksv::agent {

class AgentSession {
public:
    // The connection is not owned and must outlive the session. Starts the
    // injector thread and creates the tile sender on the tile channel.
    AgentSession(Connection* connection, const SessionOptions& options);
    // Stops the session; then the sender, clipboard, injector (releasing held
    // input) and codec go, in that order.
    ~AgentSession();
    AgentSession(const AgentSession&) = delete;
    AgentSession& operator=(const AgentSession&) = delete;

    // Once, after the connection was started: the capture thread, the
    // clipboard's watcher and writer and the first monitor information. Throws
    // std::system_error when a thread cannot be started.
    void Start();
    // Only the first call acts: drops the injector's queued input, stops and
    // joins the clipboard watcher, then the capture thread. Does not close
    // the connection. waitingFor, when given, hears the name of each thread
    // before it is waited for ("the capture thread"), so that a caller that
    // gives the end a time limit can say what held it up.
    void Stop(const std::function<void(const char*)>& waitingFor = {});
    // The viewer has gone: drops its queued input and waits until the
    // injector has let go of the keys and buttons it held. On the thread that
    // owns the session; Stop may follow.
    void EndInput();

    // One control payload from the viewer; on the connection's reader thread.
    void OnControlMessage(std::span<const uint8_t> payload);
    // The monitor count and the monitor the viewer asked for.
    void SendMonitorInfo();
    // Clipboard text for the viewer; lost silently when the connection drops it.
    void SendClipboardText(const std::string& text);
    // Writes the counts of viewer-caused log lines held back in a second that
    // has passed; any thread, called while the session is polled.
    void FlushViewerLogLines() { viewerLogLimits.Flush(); }

    // True from Start until Stop or until the capture loop ends; stays true
    // when the session has no video because no capturer could be made.
    std::atomic<bool> running{false};
    // Written by the capture loop, read by quality reports.
    std::atomic<bool> producerOverloaded{false};
    std::atomic<bool> onGdi{false};
    std::mutex settingsMutex;

private:
    void CaptureThreadMain();
    // The ladder's current row within the caps of relayed sessions and GDI
    // capture; under settingsMutex.
    RateTarget CappedRateTarget() const;
    // The settings as one capture-loop iteration uses them; takes settingsMutex.
    CaptureSettings SettingsSnapshot();
    void ApplyQualityReport(const ControlMessage& report);
    void SelectMonitor(int32_t index);
    void RaiseSecureAttention();

    // First, so that it goes last: the reader may log until the session goes.
    ViewerLogLimits viewerLogLimits;
    Connection* connection;
    SessionOptions options;
    WicImageCodec codec;
    InputInjector injector;
    ClipboardSync clipboard;
    std::unique_ptr<TileStreamSender> sender;
    // The capture loop's view of the sender.
    std::unique_ptr<SenderFrameStream> frameStream;
    RateLadder rateLadder;
    std::atomic<bool> stopping{false};
    std::thread captureThread;

    // Guarded by settingsMutex. The coder settings start as the options'.
    int32_t tileQ;
    int32_t paletteColors;
    int32_t losslessBudget;
    int32_t grayscale = 0;
    int32_t viewportWidth = 0;
    int32_t viewportHeight = 0;
    QualityPreset preset = QualityPreset::High;
    int32_t monitor;
    int32_t showCursor = 0;
    // producerOverloaded as the last quality report found it: the sender
    // codes without WebP and the lossless probe.
    bool codeOverloaded = false;

    // A RepaintCause; producers store it, the capture loop's settings
    // snapshot takes it with an exchange to None.
    std::atomic<int32_t> repaintRequested{0};
};

}  // namespace ksv::agent
