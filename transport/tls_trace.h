// The process-wide TLS trace: while the switch is on (only the tls-selftest
// turns it on), every step of a TLS channel is logged as "[tls:<role>] ...".
#pragma once

#include <atomic>

#include "common/printf_format.h"

namespace ksv::agent {

// False at start; set before any channel exists and only read afterwards.
extern std::atomic<bool> TlsTraceEnabled;

// With the switch on, formats the message (printf rules, cut to 511
// characters) and logs it as an info line "[tls:%s] %s" with the role
// ("server" or "client"); otherwise does nothing.
void TlsTrace(const char* role, const char* format, ...) KSV_PRINTF_FORMAT(2, 3);

}  // namespace ksv::agent
