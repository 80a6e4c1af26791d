#include "tests/support/free_port.h"

#include "platform/socket.h"

namespace ksv::test {

uint16_t FreeLoopbackPort() {
    platform::Sockets& sockets = platform::GetSockets();
    const platform::SocketHandle probe = sockets.OpenStream(platform::AddressFamily::IPv4);
    platform::SocketAddress bound;
    const bool ok = sockets.Bind(probe, platform::Ipv4Loopback(0)) && sockets.LocalAddress(probe, bound);
    sockets.Close(probe);
    return ok ? bound.port : 0;
}

uint16_t FreeLoopbackPortsAbove(int count) {
    platform::Sockets& sockets = platform::GetSockets();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const uint16_t base = FreeLoopbackPort();
        if (base == 0 || base > 65535 - count) continue;
        bool allFree = true;
        for (int i = 1; i <= count && allFree; ++i) {
            const platform::SocketHandle probe = sockets.OpenStream(platform::AddressFamily::IPv4);
            allFree = sockets.Bind(probe, platform::Ipv4Loopback(static_cast<uint16_t>(base + i)));
            sockets.Close(probe);
        }
        if (allFree) return base;
    }
    return 0;
}

}  // namespace ksv::test
