// Converts between SocketAddress and the system's socket address structures.
// The POSIX and the Winsock headers declare sockaddr_in, sockaddr_in6 and the
// byte-order helpers alike, so one conversion serves both backends, and so
// do the name resolver's calls. It names no system header itself: a backend
// includes its own socket headers first (<arpa/inet.h>, <netinet/in.h> and
// <netdb.h>, or <ws2tcpip.h>).
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace ksv::platform {

// Fills storage with the address and returns how many bytes of it the system
// should read, in the length type of the system's socket calls.
template <class Length>
Length ToNative(const SocketAddress& address, sockaddr_storage& storage) {
    std::memset(&storage, 0, sizeof storage);
    if (address.family == AddressFamily::IPv4) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(address.port);
        std::memcpy(&in->sin_addr, address.bytes.data(), 4);
        return sizeof(sockaddr_in);
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(address.port);
    in6->sin6_scope_id = address.scopeId;
    std::memcpy(&in6->sin6_addr, address.bytes.data(), 16);
    return sizeof(sockaddr_in6);
}

// False for a family other than IPv4 and IPv6.
inline bool FromNative(const sockaddr* native, SocketAddress& address) {
    address = SocketAddress{};
    if (native->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(native);
        address.family = AddressFamily::IPv4;
        address.port = ntohs(in->sin_port);
        std::memcpy(address.bytes.data(), &in->sin_addr, 4);
        return true;
    }
    if (native->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(native);
        address.family = AddressFamily::IPv6;
        address.port = ntohs(in6->sin6_port);
        address.scopeId = in6->sin6_scope_id;
        std::memcpy(address.bytes.data(), &in6->sin6_addr, 16);
        return true;
    }
    return false;
}

// The address in the system's numeric form ("127.0.0.1", "::1"); empty
// when the system cannot write it.
inline std::string NativeNumericHost(const SocketAddress& address) {
    char text[INET6_ADDRSTRLEN + 1] = {};
    const int family = address.family == AddressFamily::IPv4 ? AF_INET : AF_INET6;
    if (!inet_ntop(family, address.bytes.data(), text, sizeof text)) return {};
    return text;
}

// Resolves host and service to the stream addresses of any family, in the
// resolver's order, passing over those of other families. Returns the
// resolver's own error code, 0 on success.
inline int ResolveNative(const std::string& host, const std::string& service, std::vector<SocketAddress>& addresses) {
    addresses.clear();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const int result = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (result != 0) return result;
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        SocketAddress address;
        if (entry->ai_addr && FromNative(entry->ai_addr, address)) addresses.push_back(address);
    }
    freeaddrinfo(list);
    return 0;
}

}  // namespace ksv::platform
