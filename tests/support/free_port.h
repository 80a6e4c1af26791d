// A loopback TCP port for tests that start a listener: one that was free a
// moment ago, so that tests never depend on a fixed port.
#pragma once

#include <cstdint>

namespace ksv::testing {

uint16_t FreePort();

}  // namespace ksv::testing
