#include "tests/support/process_runner.h"

#include "tests/support/child_process.h"

namespace ksv::testing {

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& workingDirectory) {
    ChildOptions options;
    options.workingDirectory = workingDirectory;
    ChildProcess child(program, arguments, options);
    return child.Wait();
}

}  // namespace ksv::testing
