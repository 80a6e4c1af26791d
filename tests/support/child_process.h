// A program running as a child of the test: its standard output and error
// are collected as they come, its standard input can be written, signals
// can be sent to it, and it can be waited for. For tests that drive the
// agent (or an X client) from the outside.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/process_runner.h"

namespace ksv::testing {

struct ChildOptions {
    std::string workingDirectory;  // empty: the test's own
    // Variables set (or replaced) in the child's environment.
    std::vector<std::pair<std::string, std::string>> environment;
    // A pipe to the child's standard input; otherwise it reads /dev/null.
    bool pipeStandardInput = false;
    // The child's standard output is a pipe whose reading end is already
    // closed, as under `| head -c 0`.
    bool closedStandardOutput = false;
    // The child's standard output is a small pipe (one page) that stays open
    // and is never read, as behind a launcher that stopped reading: once it
    // is full, every write to it waits. OutputSoFar stays empty.
    bool unreadStandardOutput = false;
    // A descriptor of the test's (a terminal, a pipe) that the child gets as
    // its standard output and error, in place of the collected pipes.
    int standardOutput = -1;
    // The child starts with its standard output closed, as under `>&-`.
    bool noStandardOutput = false;
};

class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const ChildOptions& options = {});
    // Kills a child that is still running and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    void Signal(int signal) const;
    void WriteInput(const std::string& text) const;

    // Waits until the collected standard output holds text; false on timeout
    // or when the output ended without it.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    std::string OutputSoFar();

    // Closes its standard input, waits for the child to end and returns what
    // it wrote and its exit code.
    ProcessResult Wait();
    // Wait within a deadline: false when the child still runs after it.
    bool WaitFor(std::chrono::milliseconds timeout, ProcessResult& result);

private:
    void Collect();

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int error_ = -1;
    int unread_ = -1;
    bool waited_ = false;
    bool reaped_ = false;
    int status_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string standardOutput_;
    std::string standardError_;
    bool outputEnded_ = false;
    std::thread collector_;
    ProcessResult result_;
};

}  // namespace ksv::testing
