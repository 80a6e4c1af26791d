// Runs a program as a child process and collects what it wrote, for tests
// that check the agent's console behaviour from the outside.
#pragma once

#include <string>
#include <vector>

namespace ksv::testing {

struct ProcessResult {
    int exitCode = -1;  // -1 when the child did not exit normally
    std::string standardOutput;
    std::string standardError;
};

// Runs program with the given arguments (argv[1..]) in workingDirectory (empty:
// the current one), standard input closed. environment holds "NAME=value"
// entries that the child gets on top of this process's environment.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& workingDirectory = {}, const std::vector<std::string>& environment = {});

}  // namespace ksv::testing
