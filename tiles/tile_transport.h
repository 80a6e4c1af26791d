// The sink of the tile stream: whatever carries the sender's messages to the
// viewer. The sender owns it; the connection's channel implements it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace ksv::agent {

class TileTransport {
public:
    virtual ~TileTransport() = default;
    // False once the connection has ended; nothing more needs sending then.
    virtual bool IsOpen() = 0;
    // Bytes accepted by Send and not yet written; 0 when everything has left.
    virtual uint64_t QueuedBytes() = 0;
    // The tile protocol identifier, "kestrava.tiles.v3" on a real connection.
    virtual std::string ProtocolId() = 0;
    // Bytes written so far; only grows.
    virtual uint64_t SentBytes() = 0;
    // Takes one whole message, in call order; reports nothing.
    virtual void Send(std::span<const uint8_t> message) = 0;
};

}  // namespace ksv::agent
