// The limit on how long a peer may take to set a session up, from the moment
// the TCP connection exists to the moment the session is secured (on the
// agent's side: the session token accepted). The agent accepts exactly one
// connection per run, so a peer that connects and then stays silent, or
// stops half-way through the handshake or the token, would otherwise keep the
// real supporter out for as long as the process lives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/socket.h"

namespace ksv::agent {

// Enough for a handshake over a slow link, short enough that a squatter
// does not keep the supporter waiting long.
inline constexpr std::chrono::milliseconds kSessionSetupDeadline{std::chrono::seconds(15)};

// How soon a stop request (a termination signal, the display going away)
// cuts a set-up that is under way.
inline constexpr std::chrono::milliseconds kSetupStopCheckInterval{50};

// Watches one socket while its session is set up. When the limit passes
// before Disarm, or a stop of the run is requested, the socket is shut down
// in both directions, which ends whatever read or write of the set-up is
// blocked on it; the set-up then fails and its owner reports the deadline
// (Expired) or the stop (Stopped) instead of the broken stream. The socket
// must stay open until the watch is disarmed or destroyed.
class SetupDeadline {
public:
    SetupDeadline(platform::SocketHandle socket, std::chrono::milliseconds limit);
    ~SetupDeadline();
    SetupDeadline(const SetupDeadline&) = delete;
    SetupDeadline& operator=(const SetupDeadline&) = delete;

    // Ends the watch; false when the limit had already passed or a stop had
    // been requested, in which case the socket is shut down and the session
    // unusable.
    bool Disarm();
    bool Expired();
    bool Stopped();

private:
    void Watch(platform::SocketHandle socket, std::chrono::milliseconds limit);

    std::mutex mutex_;
    std::condition_variable disarmed_;
    bool done_ = false;
    bool expired_ = false;
    bool stopped_ = false;
    std::thread watcher_;
};

// "15 s", or "300 ms" for a limit that is no whole number of seconds.
std::string DeadlineText(std::chrono::milliseconds limit);

}  // namespace ksv::agent
