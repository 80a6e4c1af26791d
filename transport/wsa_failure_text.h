// The error text of a failing socket call, in the Winsock form that the
// agent prints: "bind failed (WSA 10048)".
#pragma once

#include <string>

namespace ksv::agent {

// The call's name, " failed (WSA ", the calling thread's last socket error in
// decimal, and ")". Call it right after the failing call.
std::string WsaFailureText(const char* call);

}  // namespace ksv::agent
