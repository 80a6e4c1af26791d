#include "tests/support/fake_tile_transport.h"

#include <algorithm>

namespace ksv::agent::testing {

void FakeTileChannel::Drain(uint64_t bytes) {
    const uint64_t moved = std::min(bytes, queued);
    queued -= moved;
    sent += moved;
}

uint64_t FakeTileChannel::MessageBytes() const {
    uint64_t total = 0;
    for (const auto& message : messages) total += message.size();
    return total;
}

bool FakeTileTransport::IsOpen() {
    if (channel_->closeAfterIsOpenCalls == 0) channel_->open = false;
    if (channel_->closeAfterIsOpenCalls > 0) --channel_->closeAfterIsOpenCalls;
    return channel_->open;
}

void FakeTileTransport::Send(std::span<const uint8_t> message) {
    if (!channel_->open) ++channel_->sendsWhileClosed;
    channel_->messages.emplace_back(message.begin(), message.end());
    if (channel_->drainsInstantly) {
        channel_->sent += message.size();
    } else {
        channel_->queued += message.size();
    }
}

}  // namespace ksv::agent::testing
