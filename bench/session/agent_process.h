// The agent under measurement: `ksv-agent serve` as a child process with its
// own X display and data directory. Its standard output (the console lines
// and the log) is collected as it comes; when it exits, its CPU time and
// peak resident set come from the kernel's accounting of that one child.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ksv::bench {

struct ProcessUsage {
    int exitCode = -1;  // -1 when it did not exit normally
    double cpuSeconds = 0;
    long peakRssKb = 0;
};

class AgentProcess {
public:
    AgentProcess() = default;
    // Kills a child that still runs.
    ~AgentProcess();
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    // command[0] is the program, found on the PATH unless it names a path.
    bool Start(const std::vector<std::string>& command, const std::string& display, std::string& error);
    // Waits until a line of its output begins with prefix (after leading
    // spaces) and gives the rest of that line.
    bool WaitForLine(const std::string& prefix, std::string& rest, std::chrono::milliseconds timeout);
    std::string Output();
    // Waits for the exit (killing the child after the time-out).
    ProcessUsage Wait(std::chrono::milliseconds timeout);

private:
    void ReadOutput(int fd);

    pid_t pid_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;
    bool ended_ = false;
};

}  // namespace ksv::bench
