// The selftest command: checks capture, the photographic codecs and tile
// coding on the local screen, without any network, and prints a report.
#pragma once

#include <cstdint>

namespace ksv::agent {

// monitor: the monitor index for the capturers (-1 all displays); strips: the
// tile shape as on the command line. 0 when every check passed, else 1.
int SelftestCommand(int32_t monitor, int32_t strips);

}  // namespace ksv::agent
