// The tile stream's sink on one channel of a connection: every tile-stream
// message becomes the payload of one transport frame. It adds no framing and
// keeps no state that changes, so any thread may call it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tiles/tile_message_format.h"
#include "tiles/tile_transport.h"
#include "transport/connection.h"
#include "transport/transport_frame.h"

namespace ksv::agent {

class ChannelTransport final : public TileTransport {
public:
    // The connection is not owned and must outlive the transport.
    ChannelTransport(Connection* connection, Channel channel, std::string_view protocol);

    bool IsOpen() override;
    // This channel's payload bytes accepted and not yet written, the frame
    // being written included.
    uint64_t QueuedBytes() override;
    std::string ProtocolId() override;
    // This channel's payload bytes written successfully; only grows.
    uint64_t SentBytes() override;
    // Dropped without a report when empty, above the frame limit, or when the
    // connection is no longer open.
    void Send(std::span<const uint8_t> message) override;

private:
    Connection* connection;
    Channel channel;
    std::string protocol;
};

}  // namespace ksv::agent
