// A tile transport for tests: it keeps every message it is given, in order,
// and models the connection's channel as two counters that the test moves:
// bytes queued (accepted, not yet written) and bytes sent (written).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tiles/tile_transport.h"

namespace ksv::agent::testing {

struct FakeTileChannel {
    std::string protocolId = "kestrava.tiles.v3";
    bool open = true;
    // IsOpen turns false on the call after this many more calls (-1: never).
    int closeAfterIsOpenCalls = -1;
    // Send adds each message to queued, unless the channel drains at once,
    // in which case it goes straight to sent.
    bool drainsInstantly = false;
    uint64_t queued = 0;
    uint64_t sent = 0;
    std::vector<std::vector<uint8_t>> messages;
    // Messages given to Send after IsOpen had turned false.
    int sendsWhileClosed = 0;

    // Writes up to bytes of the queue: queued falls, sent grows.
    void Drain(uint64_t bytes);
    uint64_t MessageBytes() const;
};

// The transport half that the sender owns; the channel stays with the test.
class FakeTileTransport final : public TileTransport {
public:
    explicit FakeTileTransport(std::shared_ptr<FakeTileChannel> channel) : channel_(std::move(channel)) {}

    bool IsOpen() override;
    uint64_t QueuedBytes() override { return channel_->queued; }
    std::string ProtocolId() override { return channel_->protocolId; }
    uint64_t SentBytes() override { return channel_->sent; }
    void Send(std::span<const uint8_t> message) override;

private:
    std::shared_ptr<FakeTileChannel> channel_;
};

}  // namespace ksv::agent::testing
