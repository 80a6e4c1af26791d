#include "transport/wsa_failure_text.h"

#include "platform/socket.h"

namespace ksv::agent {

std::string WsaFailureText(const char* call) {
    return std::string(call) + " failed (WSA " + std::to_string(platform::GetSockets().LastError()) + ")";
}

}  // namespace ksv::agent
