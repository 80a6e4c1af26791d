#include "transport/tls_trace.h"

#include <cstdarg>
#include <cstdio>

#include "common/logger.h"

namespace ksv::agent {

std::atomic<bool> TlsTraceEnabled{false};

void TlsTrace(const char* role, const char* format, ...) {
    if (!TlsTraceEnabled.load()) return;
    char message[512];
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    if (written < 0) message[0] = '\0';
    Logger::Instance().Info("[tls:%s] %s", role, message);
}

}  // namespace ksv::agent
