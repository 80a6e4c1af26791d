#include "transport/channel_transport.h"

#include <mutex>

namespace ksv::agent {

ChannelTransport::ChannelTransport(Connection* connection, Channel channel, std::string_view protocol)
    : connection(connection), channel(channel), protocol(protocol) {}

bool ChannelTransport::IsOpen() { return connection->open.load(); }

uint64_t ChannelTransport::QueuedBytes() {
    std::lock_guard<std::mutex> lock(connection->mutex);
    return connection->queues[static_cast<size_t>(channel)].queuedBytes;
}

std::string ChannelTransport::ProtocolId() { return protocol; }

uint64_t ChannelTransport::SentBytes() { return connection->queues[static_cast<size_t>(channel)].sentBytes.load(); }

void ChannelTransport::Send(std::span<const uint8_t> message) { connection->Send(channel, message); }

}  // namespace ksv::agent
