// Loopback TCP ports for tests that start a listener: ports that were free a
// moment ago, so that tests never depend on a fixed port. Asked of the
// platform's sockets, so the same helper serves every backend.
#pragma once

#include <cstdint>

namespace ksv::test {

// 0 when no port could be bound.
uint16_t FreeLoopbackPort();
// A port p such that p + 1 .. p + count were all free a moment ago (p itself
// need not be); 0 when none was found.
uint16_t FreeLoopbackPortsAbove(int count);

}  // namespace ksv::test
