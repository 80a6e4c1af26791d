#include "tests/support/private_x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace ksv::agent::testing {

PrivateXServer::PrivateXServer(int width, int height) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return;
    const std::string descriptor = std::to_string(pipeEnds[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> arguments = {"Xvfb", "-displayfd", descriptor, "-screen", "0", screen,
                                          "-noreset", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, 0);
        dup2(devNull, 1);
        dup2(devNull, 2);
        close(pipeEnds[0]);
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    if (pid_ < 0) {
        close(pipeEnds[0]);
        return;
    }
    // Xvfb writes the number it took, then a newline, once it accepts clients.
    std::string number;
    for (;;) {
        pollfd wait{pipeEnds[0], POLLIN, 0};
        if (poll(&wait, 1, 20000) <= 0) break;
        char c = 0;
        if (read(pipeEnds[0], &c, 1) != 1 || c == '\n') break;
        number.push_back(c);
    }
    close(pipeEnds[0]);
    if (number.empty()) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return;
    }
    name_ = ":" + number;
}

PrivateXServer::~PrivateXServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // A paused server only acts on the signal once it runs again.
    kill(pid_, SIGCONT);
    waitpid(pid_, nullptr, 0);
}

void PrivateXServer::Pause() const {
    if (pid_ > 0) kill(pid_, SIGSTOP);
}

void PrivateXServer::Resume() const {
    if (pid_ > 0) kill(pid_, SIGCONT);
}

int PrivateXServer::Run(const std::string& commandLine) const {
    if (!Ok()) return -1;
    const std::string command = "DISPLAY=" + name_ + " " + commandLine + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace ksv::agent::testing
