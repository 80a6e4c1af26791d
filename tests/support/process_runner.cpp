#include "tests/support/process_runner.h"

#include "tests/support/child_process.h"

namespace ksv::testing {

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& workingDirectory, const std::vector<std::string>& environment) {
    ChildOptions options;
    options.workingDirectory = workingDirectory;
    for (const std::string& entry : environment) {
        const size_t equals = entry.find('=');
        options.environment.push_back({entry.substr(0, equals), equals == std::string::npos ? "" : entry.substr(equals + 1)});
    }
    ChildProcess child(program, arguments, options);
    return child.Wait();
}

}  // namespace ksv::testing
