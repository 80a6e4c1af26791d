// A private X server for one benchmark run: Xvfb on the first free display
// number from a given one on, at the screen size of the run, ended with the
// run.
#pragma once

#include <sys/types.h>

#include <string>

namespace ksv::bench {

class XvfbServer {
public:
    XvfbServer() = default;
    // Ends the server.
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Starts Xvfb and waits until it accepts clients; false with a reason.
    bool Start(int firstDisplay, int width, int height, std::string& error);
    // ":N"
    const std::string& Name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace ksv::bench
