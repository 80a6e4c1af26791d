// What --log may name: a file that exists or will be created, or a character
// device such as /dev/null. A folder would be ignored without a word, and a
// named pipe would hold the agent before it listens until something reads
// the pipe, so both are refused at start.
#pragma once

#include <string>

namespace ksv::agent {

// False, with the reason, when the log cannot go to path (UTF-8).
bool CheckLogPath(const std::string& path, std::string& reason);

}  // namespace ksv::agent
