// The device-id command: prints the machine's device id and its public key.
#pragma once

#include <string>

namespace ksv::agent {

// Loads (or, on first use, creates) the identity in dataDir and prints
// "deviceId: ..." and "publicKeyJwk: ..." on standard output; on failure one
// line on standard error. Returns the exit code, 0 or 1.
int DeviceIdCommand(const std::wstring& dataDir);

}  // namespace ksv::agent
