// The access rules of the agent's data directory: only the account that runs
// the agent (and the system) may reach "device.key".
#pragma once

#include <string>

namespace ksv::agent {

// Replaces the directory's access rules by full access for the running
// account alone; a directory owned by another account is refused and left
// as it was. True when the new rules are in place; otherwise false with a
// one-line reason in error (cleared first).
bool RestrictDataDirectory(const std::wstring& directory, std::string& error);

}  // namespace ksv::agent
