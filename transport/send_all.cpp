#include "transport/send_all.h"

#include <algorithm>

namespace ksv::agent {
namespace {

// Keeps each send call, and the kernel work behind it, a bounded size.
constexpr size_t kMaxPiece = 1048576;

}  // namespace

bool SendAll(platform::SocketHandle socket, const uint8_t* data, size_t size) {
    platform::Sockets& sockets = platform::GetSockets();
    while (size > 0) {
        const int64_t sent = sockets.Send(socket, data, std::min(size, kMaxPiece));
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

}  // namespace ksv::agent
