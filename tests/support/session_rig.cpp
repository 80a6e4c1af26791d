#include "tests/support/session_rig.h"

#include <algorithm>
#include <climits>

namespace ksv::agent::testing {

void ViewerInbox::Receive(Channel channel, std::vector<uint8_t>&& payload) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (channel == Channel::Control) {
            if (std::optional<ControlMessage> message = ParseControlMessage(payload)) {
                control.push_back(*message);
            } else {
                ++badControl;
            }
        } else if (channel == Channel::Tiles) {
            tiles.Read(payload);
        } else {
            ++otherChannels;
        }
    }
    changed_.notify_all();
}

bool ViewerInbox::WaitFor(const std::function<bool(const ViewerInbox&)>& predicate,
                          std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return predicate(*this); });
}

size_t ViewerInbox::CountControl(ControlMessageType type) const {
    return static_cast<size_t>(std::count_if(control.begin(), control.end(), [type](const ControlMessage& m) {
        return m.t == static_cast<int32_t>(type);
    }));
}

uint32_t BlockPattern(int32_t x, int32_t y, uint32_t seed) {
    static constexpr uint32_t kColours[] = {0xFF2040A0u, 0xFFE0C020u, 0xFF10A050u, 0xFFFFFFFFu, 0xFF000000u};
    const uint32_t block = static_cast<uint32_t>(x / 16) * 3u + static_cast<uint32_t>(y / 16) * 5u + seed;
    return kColours[block % 5];
}

SessionRig::SessionRig(SessionOptions options, std::vector<platform::ScreenRect> monitors)
    : syncIndex_(options.monitor), monitorCount_(static_cast<int32_t>(monitors.size())) {
    machine.SetMonitors(monitors);
    int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
    for (const platform::ScreenRect& area : monitors) {
        left = std::min(left, area.left);
        top = std::min(top, area.top);
        right = std::max(right, area.right);
        bottom = std::max(bottom, area.bottom);
    }
    machine.surfaces().SetScreen(left, top, right - left, bottom - top,
                                 [](int32_t x, int32_t y) { return BlockPattern(x, y, 0); });
    std::vector<platform::sim::SimOutput> outputs;
    for (const platform::ScreenRect& area : monitors) outputs.push_back({area});
    machine.duplication().SetOutputs(std::move(outputs), [](int32_t x, int32_t y) { return BlockPattern(x, y, 0); });

    agentConnection = test::OpenPlaintextConnection(pair.TakeFirst());
    viewerConnection = test::OpenPlaintextConnection(pair.TakeSecond());
    viewerConnection->Start([this](Channel channel, std::vector<uint8_t>&& payload) {
        inbox.Receive(channel, std::move(payload));
    });
    session = std::make_unique<AgentSession>(agentConnection.get(), options);
}

SessionRig::~SessionRig() { Finish(); }

void SessionRig::Start() {
    AgentSession* agent = session.get();
    agentConnection->Start([agent](Channel channel, std::vector<uint8_t>&& payload) {
        if (channel == Channel::Control) agent->OnControlMessage(payload);
    });
    session->Start();
    ++expectedMonitorInfo_;
}

void SessionRig::Finish() {
    if (stopped_) return;
    stopped_ = true;
    session->Stop();
    agentConnection->Close();
    session.reset();
    viewerConnection->Close();
}

void SessionRig::SendControl(const ControlMessage& message) {
    if (message.t == static_cast<int32_t>(ControlMessageType::SelectMonitor) && message.index >= -1 &&
        message.index < monitorCount_) {
        syncIndex_ = message.index;
        ++expectedMonitorInfo_;
    }
    const std::string text = SerializeControlMessage(message);
    SendRaw(Channel::Control, text);
}

void SessionRig::SendRaw(Channel channel, const std::string& payload) {
    viewerConnection->Send(channel, std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
}

bool SessionRig::Sync() {
    ControlMessage select;
    select.t = static_cast<int32_t>(ControlMessageType::SelectMonitor);
    select.index = syncIndex_;
    SendControl(select);
    const size_t expected = expectedMonitorInfo_;
    return inbox.WaitFor(
        [&](const ViewerInbox& in) { return in.CountControl(ControlMessageType::MonitorInfo) >= expected; });
}

void SessionRig::Repaint(uint32_t seed) {
    const platform::VirtualScreen screen = machine.display().VirtualScreenArea();
    machine.surfaces().SetScreen(screen.left, screen.top, screen.width, screen.height,
                                 [seed](int32_t x, int32_t y) { return BlockPattern(x, y, seed); });
}

}  // namespace ksv::agent::testing
