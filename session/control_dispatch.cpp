// The viewer's control messages: parsed, filtered by the view-only rule,
// then handled by the session itself (clipboard, quality reports, monitor
// selection, pointer display, Ctrl+Alt+Del, repaint) or queued for the input
// injector. Runs on the connection's reader thread, one message at a time.
#include <cstdint>

#include "capture/monitors.h"
#include "common/logger.h"
#include "platform/clock.h"
#include "platform/secure_attention.h"
#include "session/agent_session.h"
#include "session/tile_settings.h"

namespace ksv::agent {
namespace {

bool PassesViewOnly(int32_t type) {
    switch (static_cast<ControlMessageType>(type)) {
        case ControlMessageType::QualityReport:
        case ControlMessageType::SelectMonitor:
        case ControlMessageType::Cursor:
        case ControlMessageType::Repaint:
            return true;
        default:
            return false;
    }
}

}  // namespace

void AgentSession::OnControlMessage(std::span<const uint8_t> payload) {
    const std::optional<ControlMessage> parsed = ParseControlMessage(payload);
    if (!parsed) {
        if (viewerLogLimits.badMessage.Admit()) Logger::Instance().Warn("[session] bad control message");
        return;
    }
    const ControlMessage& message = *parsed;
    if (options.viewOnly && !PassesViewOnly(message.t)) {
        if (viewerLogLimits.rejected.Admit()) Logger::Instance().Warn("[session] viewer command rejected: %d", message.t);
        return;
    }

    switch (static_cast<ControlMessageType>(message.t)) {
        case ControlMessageType::Clipboard:
            // An empty text is put on the clipboard too; only a missing one
            // is not. Handed over: another program can hold the clipboard
            // for as long as it likes, and the messages behind this one must
            // not wait for it.
            if (message.data) clipboard.Post(*message.data);
            break;
        case ControlMessageType::QualityReport:
            ApplyQualityReport(message);
            break;
        case ControlMessageType::SelectMonitor:
            SelectMonitor(message.index);
            break;
        case ControlMessageType::Cursor: {
            std::lock_guard<std::mutex> lock(settingsMutex);
            showCursor = message.show ? 1 : 0;
            break;
        }
        case ControlMessageType::CtrlAltDel:
            RaiseSecureAttention();
            break;
        case ControlMessageType::Credentials: {
            // Only the texts and the Enter flag reach the injector.
            ControlMessage credentials;
            credentials.t = static_cast<int32_t>(ControlMessageType::Credentials);
            credentials.s = message.s;
            credentials.name = message.name;
            credentials.run = message.run;
            injector.Post(credentials);
            break;
        }
        case ControlMessageType::Repaint:
            if (sender && sender->IsOpen()) {
                repaintRequested.store(static_cast<int32_t>(RepaintCause::ViewerRequest));
                if (viewerLogLimits.repaint.Admit()) Logger::Instance().Info("[tiles] repaint requested by the supporter");
            }
            break;
        default:
            // The injector acts on text, keys and the mouse and ignores the rest.
            injector.Post(message);
            break;
    }
}

void AgentSession::SelectMonitor(int32_t index) {
    if (index < -1 || index >= MonitorCount()) return;
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        monitor = index;
    }
    SendMonitorInfo();
}

void AgentSession::RaiseSecureAttention() {
    const platform::SecureAttentionResult result = platform::GetSecureAttention().Raise();
    if (!viewerLogLimits.secureAttention.Admit()) return;
    switch (result) {
        case platform::SecureAttentionResult::LibraryMissing:
            Logger::Instance().Warn("[session] Ctrl+Alt+Del is unavailable: sas.dll did not load");
            break;
        case platform::SecureAttentionResult::EntryMissing:
            Logger::Instance().Warn("[session] sas.dll has no SendSAS export");
            break;
        case platform::SecureAttentionResult::Requested:
            // The system tells nothing about what the request achieved.
            Logger::Instance().Info("[session] raised the secure attention sequence");
            break;
    }
}

void AgentSession::ApplyQualityReport(const ControlMessage& report) {
    std::lock_guard<std::mutex> lock(settingsMutex);
    const QualityPreset reportPreset = ParseQualityPreset(report.preset);
    const QualityPreset oldPreset = rateLadder.preset;

    const int congested = sender ? sender->CongestedKbps(platform::GetTickCount64()) : 0;
    const bool overloaded = producerOverloaded.load();

    rateLadder.Update(report.kbps, report.lossPermille, report.rttMs, reportPreset, overloaded, congested);
    const RateTarget target = CappedRateTarget();
    const TileSettings settings = ChooseTileSettings(target.kbps, reportPreset);

    // The capture loop hands these to the sender with the next frame.
    tileQ = settings.tileQ;
    paletteColors = settings.paletteColors;
    losslessBudget = settings.losslessBudget;
    codeOverloaded = overloaded;
    const bool grayChanged = report.gray != (grayscale != 0);
    grayscale = report.gray ? 1 : 0;
    viewportWidth = report.vw >= 1 ? report.vw : 0;
    viewportHeight = report.vh >= 1 ? report.vh : 0;
    preset = reportPreset;

    const bool tilesOpen = sender && sender->IsOpen();
    if ((reportPreset != oldPreset || grayChanged) && tilesOpen) {
        repaintRequested.store(static_cast<int32_t>(RepaintCause::QualityReport));
    }

    // Both lines of a report count under the report's limit.
    if (!viewerLogLimits.quality.Admit(tilesOpen ? 2 : 1)) return;
    Logger::Instance().Info(
        "[quality] receive=%d kbps loss=%.1f%% rtt=%d ms preset=%s active=%s; target=%d kbps/%d fps%s%s%s%s",
        report.kbps, report.lossPermille / 10.0, report.rttMs, QualityPresetName(reportPreset),
        tilesOpen ? "tiles" : "no tile channel", target.kbps, target.fps, report.gray ? " grayscale" : "", "",
        congested > 0 ? " (link congested)" : "", overloaded ? " (producer overloaded)" : "");
    if (tilesOpen) {
        Logger::Instance().Info("[quality] tileQ=%d paletteColors<=%d losslessBudget=%dbpp codec=%s", tileQ,
                                paletteColors, losslessBudget, sender->UsesWebp() ? "webp" : "jpeg");
    }
}

}  // namespace ksv::agent
