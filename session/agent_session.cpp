#include "session/agent_session.h"

#include <utility>

#include "capture/monitors.h"
#include "common/logger.h"
#include "session/capture_loop.h"
#include "transport/transport_frame.h"
#include "transport/channel_transport.h"

namespace ksv::agent {

AgentSession::AgentSession(Connection* connectionIn, const SessionOptions& optionsIn)
    : connection(connectionIn),
      options(optionsIn),
      tileQ(optionsIn.tiles.tileQ),
      paletteColors(optionsIn.tiles.paletteColors),
      losslessBudget(optionsIn.tiles.losslessBudget),
      monitor(optionsIn.monitor) {
    std::unique_ptr<TileTransport> transport =
        std::make_unique<ChannelTransport>(connection, Channel::Tiles, kTileProtocolV3);
    // Without a JPEG coder the sender codes only palette and zlib tiles.
    TileImageCodec* tileCodec = codec.HasFactory() ? &codec : nullptr;
    sender = std::make_unique<TileStreamSender>(std::move(transport), tileCodec, options.tiles);
    frameStream = std::make_unique<SenderFrameStream>(*sender);
}

AgentSession::~AgentSession() { Stop(); }

void AgentSession::Start() {
    running = true;
    captureThread = std::thread(&AgentSession::CaptureThreadMain, this);
    // The watcher runs in view-only sessions too: the supporter still gets
    // this machine's clipboard.
    clipboard.Start([this](const std::string& text) { SendClipboardText(text); });
    SendMonitorInfo();
}

void AgentSession::Stop(const std::function<void(const char*)>& waitingFor) {
    if (stopping.exchange(true)) return;
    running = false;
    const auto waiting = [&waitingFor](const char* what) {
        if (waitingFor) waitingFor(what);
    };
    // Input still queued belongs to a viewer that has gone.
    injector.Stop();
    waiting("the clipboard watcher or the hand-over of the viewer's text to a clipboard manager");
    clipboard.Stop();
    waiting("the capture thread");
    if (captureThread.joinable()) captureThread.join();
}

void AgentSession::EndInput() {
    injector.Stop();
    injector.WaitUntilEnded();
}

void AgentSession::CaptureThreadMain() {
    CaptureLoop loop({.stream = *frameStream,
                      .settings = [this] { return SettingsSnapshot(); },
                      .settingsMutex = settingsMutex,
                      .stopping = stopping,
                      .connectionOpen = connection->open,
                      .running = running,
                      .producerOverloaded = producerOverloaded,
                      .onGdi = onGdi,
                      .injector = injector,
                      .logLimits = viewerLogLimits});
    loop.Run();
}

RateTarget AgentSession::CappedRateTarget() const {
    return ApplyRateCaps(RateLadderRows[static_cast<size_t>(rateLadder.row)], options.relayed, onGdi.load());
}

CaptureSettings AgentSession::SettingsSnapshot() {
    std::lock_guard<std::mutex> lock(settingsMutex);
    CaptureSettings settings;
    settings.monitor = monitor;
    settings.showCursor = showCursor != 0;
    settings.rate = RateLadderRows[static_cast<size_t>(rateLadder.row)];
    settings.relayed = options.relayed;
    settings.viewportWidth = viewportWidth;
    settings.viewportHeight = viewportHeight;
    settings.preset = preset;
    settings.coder.tiles = {.tileQ = tileQ, .paletteColors = paletteColors, .losslessBudget = losslessBudget};
    settings.coder.gray = grayscale != 0;
    settings.coder.overloaded = codeOverloaded;
    settings.repaint = static_cast<RepaintCause>(repaintRequested.exchange(0));
    return settings;
}

void AgentSession::SendMonitorInfo() {
    ControlMessage message;
    message.t = static_cast<int32_t>(ControlMessageType::MonitorInfo);
    message.count = MonitorCount();
    {
        // The monitor asked for, which need not be the one captured.
        std::lock_guard<std::mutex> lock(settingsMutex);
        message.index = monitor;
    }
    const std::string text = SerializeControlMessage(message);
    connection->Send(Channel::Control, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void AgentSession::SendClipboardText(const std::string& text) {
    ControlMessage message;
    message.t = static_cast<int32_t>(ControlMessageType::Clipboard);
    message.mime = "text/plain";
    message.data = text;
    const std::string json = SerializeControlMessage(message);
    // Escaping can make a text that the clipboard handed over too large for
    // one control message; it is not sent, and not silently.
    if (json.size() > kMaxFramePayload) {
        Logger::Instance().Warn(
            "[clipboard] a local text of %zu bytes is too large to send (%zu bytes as a control message, at most %u); "
            "not sent",
            text.size(), json.size(), static_cast<unsigned>(kMaxFramePayload));
        return;
    }
    connection->Send(Channel::Control, std::span(reinterpret_cast<const uint8_t*>(json.data()), json.size()));
}

}  // namespace ksv::agent
