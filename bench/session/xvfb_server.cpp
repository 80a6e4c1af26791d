#include "bench/session/xvfb_server.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace ksv::bench {

XvfbServer::~XvfbServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

bool XvfbServer::Start(int firstDisplay, int width, int height, std::string& error) {
    int number = firstDisplay;
    // A lock file or a socket means the number is taken.
    const auto taken = [](int n) {
        char lock[64], socket[64];
        std::snprintf(lock, sizeof lock, "/tmp/.X%d-lock", n);
        std::snprintf(socket, sizeof socket, "/tmp/.X11-unix/X%d", n);
        return std::filesystem::exists(lock) || std::filesystem::exists(socket);
    };
    while (taken(number)) {
        ++number;
    }
    char name[32], screen[64];
    std::snprintf(name, sizeof name, ":%d", number);
    std::snprintf(screen, sizeof screen, "%dx%dx24", width, height);
    name_ = name;
    pid_ = ::fork();
    if (pid_ < 0) {
        error = "fork failed";
        return false;
    }
    if (pid_ == 0) {
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, 0);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        ::execlp("Xvfb", "Xvfb", name_.c_str(), "-screen", "0", screen, "-noreset", "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Display* display = XOpenDisplay(name_.c_str())) {
            XCloseDisplay(display);
            return true;
        }
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            error = "Xvfb " + name_ + " exited at start (is it installed?)";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error = "Xvfb " + name_ + " did not accept clients within 15 s";
    return false;
}

}  // namespace ksv::bench
