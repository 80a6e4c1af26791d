// Feeds arbitrary bytes to a connection's frame reader through an in-memory
// channel: every byte the peer could send, in any split, must end in frames
// within the rules or in the end of the connection, never in a crash, a hang
// or an allocation beyond the frame limit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "transport/connection.h"

namespace {

using ksv::agent::Channel;

// Serves the input to the reader; the writer's frames go nowhere.
class InputChannel final : public ksv::agent::SecureChannel {
public:
    InputChannel(const uint8_t* data, size_t size) : data(data), left(size) {}

    bool Send(const uint8_t*, size_t) override { return true; }
    bool Receive(uint8_t* out, size_t size) override {
        if (size > left) {
            left = 0;
            return false;
        }
        std::memcpy(out, data, size);
        data += size;
        left -= size;
        return true;
    }
    void Shutdown() override {}
    void Interrupt() override {}
    std::string PeerId() override { return "fuzz"; }

private:
    const uint8_t* data;
    size_t left;
};

}  // namespace

// The malformed-header warning would flood the console while fuzzing.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ksv::agent::Connection connection;
    connection.secureChannel = std::make_unique<InputChannel>(data, size);
    connection.open.store(true);
    ksv::agent::Connection* self = &connection;
    connection.Start([self](Channel channel, std::vector<uint8_t>&& payload) {
        if (static_cast<uint8_t>(channel) >= ksv::agent::kChannelCount || payload.empty() ||
            payload.size() > ksv::agent::kMaxFramePayload) {
            std::abort();
        }
        // Answers some frames, as a control handler does, so the writer runs too.
        if (payload[0] & 1) self->Send(channel, payload);
    });
    // The reader ends on its own: the input runs out or a header is bad.
    while (connection.open.load()) std::this_thread::yield();
    connection.Close();
    return 0;
}
