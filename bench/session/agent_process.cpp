#include "bench/session/agent_process.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

namespace ksv::bench {

AgentProcess::~AgentProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
}

bool AgentProcess::Start(const std::vector<std::string>& command, const std::string& display, std::string& error) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        error = "pipe failed";
        return false;
    }
    pid_ = ::fork();
    if (pid_ < 0) {
        error = "fork failed";
        return false;
    }
    if (pid_ == 0) {
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::setenv("DISPLAY", display.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    reader_ = std::thread(&AgentProcess::ReadOutput, this, pipeFds[0]);
    return true;
}

void AgentProcess::ReadOutput(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        std::lock_guard<std::mutex> lock(mutex_);
        output_.append(buffer, static_cast<size_t>(got));
        changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

bool AgentProcess::WaitForLine(const std::string& prefix, std::string& rest, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        std::istringstream lines(output_);
        for (std::string line; std::getline(lines, line);) {
            const size_t start = line.find_first_not_of(' ');
            if (start != std::string::npos && line.compare(start, prefix.size(), prefix) == 0) {
                rest = line.substr(start + prefix.size());
                return true;
            }
        }
        return ended_;
    }) && !rest.empty();
}

std::string AgentProcess::Output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
}

ProcessUsage AgentProcess::Wait(std::chrono::milliseconds timeout) {
    ProcessUsage usage;
    if (pid_ <= 0) return usage;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    rusage resources{};
    pid_t done = 0;
    while ((done = ::wait4(pid_, &status, WNOHANG, &resources)) == 0 && std::chrono::steady_clock::now() < deadline) {
        ::usleep(20000);
    }
    if (done == 0) {
        ::kill(pid_, SIGKILL);
        ::wait4(pid_, &status, 0, &resources);
    }
    pid_ = -1;
    if (reader_.joinable()) reader_.join();
    usage.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    usage.cpuSeconds = static_cast<double>(resources.ru_utime.tv_sec + resources.ru_stime.tv_sec) +
                       static_cast<double>(resources.ru_utime.tv_usec + resources.ru_stime.tv_usec) / 1e6;
    usage.peakRssKb = resources.ru_maxrss;
    return usage;
}

}  // namespace ksv::bench
