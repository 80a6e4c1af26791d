// The whole-buffer socket write that both secure channels use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/socket.h"

namespace ksv::agent {

// Writes the whole buffer in pieces of at most 1 MiB; false as soon as one
// piece cannot be sent. Nothing is retried or logged.
bool SendAll(platform::SocketHandle socket, const uint8_t* data, size_t size);

}  // namespace ksv::agent
