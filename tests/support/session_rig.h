// A whole agent session on the simulated machine, over a real loopback
// connection in plaintext mode, with a test viewer on the other end that
// collects the control messages and reads the tile stream as it arrives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sim/sim_clipboard.h"
#include "platform/sim/sim_input.h"
#include "platform/sim/sim_secure_attention.h"
#include "session/agent_session.h"
#include "session/control_message.h"
#include "tests/support/fast_clock.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/sim_capture_machine.h"
#include "tests/support/tile_stream_reader.h"
#include "transport/connection.h"

namespace ksv::agent::testing {

// What the viewer received so far. Any thread may wait on it.
class ViewerInbox {
public:
    void Receive(Channel channel, std::vector<uint8_t>&& payload);

    // Waits (real time) until predicate holds over the inbox; false on timeout.
    bool WaitFor(const std::function<bool(const ViewerInbox&)>& predicate,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // Read under the inbox's lock only (inside WaitFor), or after the
    // connection was closed.
    std::vector<ControlMessage> control;
    size_t badControl = 0;
    TileStreamReader tiles;
    size_t otherChannels = 0;

    size_t CountControl(ControlMessageType type) const;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

// Screen content for which every tile is a palette tile: blocks of a few
// colours whose layout follows seed.
uint32_t BlockPattern(int32_t x, int32_t y, uint32_t seed);

class SessionRig {
public:
    // Two 256 x 128 monitors side by side unless told otherwise, each also an
    // output of the duplication adapter; the screen shows BlockPattern with
    // seed 0.
    explicit SessionRig(SessionOptions options = SessionOptions{},
                        std::vector<platform::ScreenRect> monitors = {{0, 0, 256, 128}, {256, 0, 512, 128}});
    // Finish.
    ~SessionRig();
    SessionRig(const SessionRig&) = delete;
    SessionRig& operator=(const SessionRig&) = delete;

    // Starts the agent's connection (control payloads go to the session) and
    // then the session.
    void Start();
    // Viewer to agent on the control channel.
    void SendControl(const ControlMessage& message);
    void SendRaw(Channel channel, const std::string& payload);
    // Sends the last monitor selection again (at first the monitor of the
    // options) and waits for its answer: every message sent before it has
    // then been handled.
    bool Sync();
    // Paints the screen anew with BlockPattern(seed), as the full-frame
    // capturer sees it.
    void Repaint(uint32_t seed);
    // Stops the session, closes the agent's connection and then the
    // viewer's, so that the inbox may be read freely afterwards.
    void Finish();

    test_support::ScopedFastClock clock{10};
    test_support::SimCaptureMachine machine;
    platform::sim::ScopedSimInput input;
    platform::sim::ScopedSimClipboard clipboard;
    platform::sim::ScopedSimSecureAttention secureAttention;
    test::LoopbackPair pair;
    std::unique_ptr<Connection> agentConnection;
    std::unique_ptr<Connection> viewerConnection;
    ViewerInbox inbox;
    std::unique_ptr<AgentSession> session;

private:
    int32_t syncIndex_;
    int32_t monitorCount_;
    // Monitor information messages the agent has been asked for so far.
    size_t expectedMonitorInfo_ = 0;
    bool stopped_ = false;
};

}  // namespace ksv::agent::testing
