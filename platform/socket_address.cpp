// The fixed addresses that the agent listens on, the same on every platform.
#include "platform/socket.h"

namespace ksv::platform {

SocketAddress Ipv4Loopback(uint16_t port) {
    SocketAddress address;
    address.bytes[0] = 127;
    address.bytes[3] = 1;
    address.port = port;
    return address;
}

SocketAddress Ipv4Any(uint16_t port) {
    SocketAddress address;
    address.port = port;
    return address;
}

}  // namespace ksv::platform
