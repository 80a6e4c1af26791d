#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace ksv::testing {
namespace {

// The parent's environment with the options' variables set.
std::vector<std::string> ChildEnvironment(const ChildOptions& options) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        bool replaced = false;
        for (const auto& [name, value] : options.environment) {
            if (variable.rfind(name + "=", 0) == 0) replaced = true;
        }
        if (!replaced) variables.push_back(variable);
    }
    for (const auto& [name, value] : options.environment) variables.push_back(name + "=" + value);
    return variables;
}

void CloseBoth(int fds[2]) {
    if (fds[0] >= 0) close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const ChildOptions& options) {
    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    if ((options.pipeStandardInput && pipe2(inPipe, O_CLOEXEC) != 0) || pipe2(outPipe, O_CLOEXEC) != 0 ||
        pipe2(errPipe, O_CLOEXEC) != 0) {
        CloseBoth(inPipe);
        CloseBoth(outPipe);
        CloseBoth(errPipe);
        return;
    }
    // Everything the child needs is made before the fork: after it, only
    // async-signal-safe calls.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const std::vector<std::string> environment = ChildEnvironment(options);
    std::vector<char*> envp;
    for (const auto& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);

    pid_ = fork();
    if (pid_ == 0) {
        dup2(options.pipeStandardInput ? inPipe[0] : devNull, 0);
        dup2(options.standardOutput >= 0 ? options.standardOutput : outPipe[1], 1);
        dup2(options.standardOutput >= 0 ? options.standardOutput : errPipe[1], 2);
        if (options.noStandardOutput) close(1);
        // A child that writes to a closed pipe gets SIGPIPE as a user's
        // program would: the default disposition, whatever the test had.
        signal(SIGPIPE, SIG_DFL);
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) _exit(127);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (devNull >= 0) close(devNull);
    if (inPipe[0] >= 0) close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    input_ = inPipe[1];
    output_ = outPipe[0];
    error_ = errPipe[0];
    if (options.closedStandardOutput) {
        close(output_);
        output_ = -1;
    }
    if (options.unreadStandardOutput) {
        fcntl(output_, F_SETPIPE_SZ, 4096);
        unread_ = output_;
        output_ = -1;
    }
    collector_ = std::thread([this] { Collect(); });
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !waited_) {
        if (!reaped_) kill(pid_, SIGKILL);
        Wait();
    }
    if (collector_.joinable()) collector_.join();
}

void ChildProcess::Signal(int signal) const {
    if (pid_ > 0) kill(pid_, signal);
}

void ChildProcess::WriteInput(const std::string& text) const {
    size_t written = 0;
    while (input_ >= 0 && written < text.size()) {
        const ssize_t n = write(input_, text.data() + written, text.size() - written);
        if (n <= 0) return;
        written += static_cast<size_t>(n);
    }
}

void ChildProcess::Collect() {
    bool outOpen = output_ >= 0;
    bool errOpen = error_ >= 0;
    while (outOpen || errOpen) {
        pollfd fds[2] = {{outOpen ? output_ : -1, POLLIN, 0}, {errOpen ? error_ : -1, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            std::lock_guard<std::mutex> lock(mutex_);
            if (got > 0) {
                (i == 0 ? standardOutput_ : standardError_).append(buffer, static_cast<size_t>(got));
            } else {
                (i == 0 ? outOpen : errOpen) = false;
            }
        }
        changed_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    outputEnded_ = true;
    changed_.notify_all();
}

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return standardOutput_.find(text) != std::string::npos || outputEnded_;
    }) && standardOutput_.find(text) != std::string::npos;
}

std::string ChildProcess::OutputSoFar() {
    std::lock_guard<std::mutex> lock(mutex_);
    return standardOutput_;
}

ProcessResult ChildProcess::Wait() {
    if (waited_ || pid_ <= 0) return result_;
    waited_ = true;
    if (input_ >= 0) {
        close(input_);
        input_ = -1;
    }
    while (!reaped_ && waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    const int status = status_;
    // The output ends when the child and everything it started have closed
    // their copies of the pipes.
    if (collector_.joinable()) collector_.join();
    if (output_ >= 0) close(output_);
    if (error_ >= 0) close(error_);
    if (unread_ >= 0) close(unread_);
    output_ = error_ = unread_ = -1;
    std::lock_guard<std::mutex> lock(mutex_);
    result_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result_.standardOutput = standardOutput_;
    result_.standardError = standardError_;
    return result_;
}

bool ChildProcess::WaitFor(std::chrono::milliseconds timeout, ProcessResult& result) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!waited_ && !reaped_ && pid_ > 0) {
        const pid_t done = waitpid(pid_, &status_, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
        } else if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    result = Wait();
    return true;
}

}  // namespace ksv::testing
