// The plaintext channel over the platform's sockets.
#include "transport/plaintext_channel.h"

#include <atomic>

#include "platform/status_codes.h"
#include "transport/send_all.h"

namespace ksv::agent {
namespace {

class PlaintextChannel final : public SecureChannel {
public:
    explicit PlaintextChannel(platform::SocketHandle socket) : socket(socket) {}

    bool Send(const uint8_t* data, size_t size) override { return SendAll(socket, data, size); }

    bool Receive(uint8_t* data, size_t size) override {
        platform::Sockets& sockets = platform::GetSockets();
        size_t count = 0;
        while (count < size) {
            // Looked at before every read, so an interrupted channel fails
            // even when bytes are waiting.
            if (stop.load()) return false;
            const int64_t received = sockets.Receive(socket, data + count, size - count);
            if (received > 0) {
                count += static_cast<size_t>(received);
            } else if (received == 0) {
                return false;
            } else if (sockets.LastError() != platform::wsa::kTimedOut) {
                return false;
            }
        }
        return true;
    }

    void Shutdown() override {}
    void Interrupt() override { stop.store(true); }
    std::string PeerId() override { return "plaintext"; }

private:
    std::atomic<bool> stop{false};
    platform::SocketHandle socket;
};

}  // namespace

std::unique_ptr<SecureChannel> CreatePlaintextChannel(platform::SocketHandle socket) {
    return std::make_unique<PlaintextChannel>(socket);
}

}  // namespace ksv::agent
