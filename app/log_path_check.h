// What --log may name: a file that exists or will be created (rotated at its
// bound), or a character device such as a terminal or /dev/null (written as
// it is, never rotated). A folder would be ignored without a word, a named
// pipe would hold the agent before it listens until something reads the
// pipe, and a socket or a block device is no place for a log: all of these
// are refused at start.
#pragma once

#include <string>

namespace ksv::agent {

// False, with the reason, when the log cannot go to path (UTF-8).
bool CheckLogPath(const std::string& path, std::string& reason);

}  // namespace ksv::agent
