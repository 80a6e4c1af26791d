#include "app/serve_command.h"

#include <chrono>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "app/end_deadline.h"
#include "common/logger.h"
#include "platform/clock.h"
#include "platform/display_server.h"
#include "platform/stop_request.h"
#include "session/agent_session.h"
#include "session/session_options.h"
#include "transport/connection.h"
#include "transport/device_identity.h"
#include "transport/session_setup.h"
#include "transport/session_sockets.h"
#include "transport/session_token.h"

namespace ksv::agent {
namespace {

constexpr std::chrono::milliseconds kPollInterval{100};

// The connection's frame handler: control payloads go to the session, every
// other channel is ignored. Runs on the connection's reader thread.
class ForwardControlMessage {
public:
    explicit ForwardControlMessage(AgentSession* session) : session(session) {}

    void operator()(Channel channel, std::vector<uint8_t>&& payload) const {
        if (channel == Channel::Control) session->OnControlMessage(std::span<const uint8_t>(payload));
    }

private:
    AgentSession* session;
};

}  // namespace

int ServeCommand(const ServeSettings& settings) {
    Logger& log = Logger::Instance();
    // A token longer than the token message can carry would be printed and
    // listened for, yet no viewer could ever present it.
    if (!settings.insecurePlaintext && settings.token.size() > kMaxSessionTokenBytes) {
        log.Warn("[agent] the --token value is %zu bytes long, but a viewer can present at most %zu bytes; "
                 "refusing to listen with a token that no viewer can send",
                 settings.token.size(), kMaxSessionTokenBytes);
        return 1;
    }
    // From here a termination request ends the run within a bounded time,
    // whatever the X server does.
    EndDeadline endDeadline;
    std::string error;
    if (!NetStartup(error)) {
        log.Write("WRN", error);
        return 1;
    }

    // The session still runs without a screen (as when no capturer can be
    // made), but the reason should be plain from the first line.
    std::string displayError;
    endDeadline.Waiting("the check of the X display");
    if (!platform::DisplayServerReachable(displayError)) log.Warn("[agent] %s", displayError.c_str());
    endDeadline.Waiting(nullptr);

    std::unique_ptr<DeviceIdentity> identity;
    std::string token;
    if (settings.insecurePlaintext) {
        log.Warn("[agent] --insecure-plaintext: no TLS and no token. Loopback testing only.");
    } else {
        identity = LoadOrCreateDeviceIdentity(settings.dataDir, error);
        if (!identity) {
            log.Warn("[agent] no device identity, so no TLS: %s", error.c_str());
            NetCleanup();
            return 1;
        }
        token = !settings.token.empty() ? settings.token : GenerateSessionToken();
        // Through the log's own way to standard output, which never waits:
        // a console that nobody reads must not keep the run from listening.
        log.Print(FormatText("\n  device id : %s\n  token     : %s\n  connect   : ksv-view %s --port %u --pin %s --token %s\n\n",
                             identity->deviceId.c_str(), token.c_str(),
                             settings.listenLan ? "<this-machine>" : "127.0.0.1", static_cast<unsigned>(settings.port),
                             identity->deviceId.c_str(), token.c_str()));
    }

    SessionSecurity security;
    security.identity = identity.get();
    security.token = token;
    security.plaintext = settings.insecurePlaintext;

    // A plaintext session can only come from this machine.
    const bool allInterfaces = settings.listenLan && !settings.insecurePlaintext;
    if (allInterfaces) {
        log.Warn(
            "[agent] listening on ALL interfaces, port %u. Anyone who can reach this port may attempt a session; "
            "the token is what stops them.",
            static_cast<unsigned>(settings.port));
    } else {
        log.Info("[agent] listening on 127.0.0.1 port %u for one supporter", static_cast<unsigned>(settings.port));
    }

    std::unique_ptr<Connection> connection = AcceptSession(settings.port, !allInterfaces, security, error);
    if (!connection && platform::StopRequested()) {
        log.Warn("[agent] %s while waiting for a supporter; no session", platform::StopRequestText().c_str());
        NetCleanup();
        identity.reset();
        return 1;
    }
    if (!connection) {
        log.Warn("[agent] could not accept a session: %s", error.c_str());
        NetCleanup();
        identity.reset();
        return 1;
    }
    log.Info("[agent] session from %s", connection->peer.c_str());
    endDeadline.SessionStarted();
    Connection* viewer = connection.get();
    endDeadline.WatchViewer([viewer] { return !viewer->open.load(); }, [viewer] { viewer->Disconnect(); });

    SessionOptions options;
    options.viewOnly = settings.viewOnly;
    options.monitor = settings.monitor;
    options.relayed = settings.relayed;
    options.tiles = TileOptions{};
    options.tiles.strips = settings.strips;

    {
        endDeadline.Waiting("the start of the session");
        AgentSession session(connection.get(), options);
        connection->Start(ForwardControlMessage(&session));
        session.Start();
        endDeadline.Waiting(nullptr);

        // A signal or the loss of the display ends the session like a
        // viewer's disconnect does.
        while (connection->open && session.running && !platform::StopRequested()) {
            session.FlushViewerLogLines();
            platform::SleepFor(kPollInterval);
        }

        endDeadline.Begin();
        if (platform::StopRequested()) {
            log.Warn("[agent] %s; ending the session", platform::StopRequestText().c_str());
            endDeadline.RequestLogged();
        }
        // The viewer learns at once that the session is over, whatever its
        // threads still wait for. The capture thread is joined before the
        // connection's threads, and the reader (which calls into the
        // session) before the session goes.
        connection->Disconnect();
        // What the viewer held is let go before anything else is waited
        // for; the other threads wind down meanwhile.
        endDeadline.ReleasingInput();
        session.EndInput();
        endDeadline.InputReleased();
        session.Stop([&endDeadline](const char* what) { endDeadline.Waiting(what); });
        endDeadline.Waiting("the connection's reader");
        connection->Close();
        NetCleanup();
        endDeadline.Waiting(nullptr);
    }
    endDeadline.WatchViewer({}, {});
    connection.reset();
    identity.reset();
    // Only now is it true: every thread of the session is done.
    endDeadline.Finished();
    log.Info("[agent] session ended");
    return 0;
}

}  // namespace ksv::agent
