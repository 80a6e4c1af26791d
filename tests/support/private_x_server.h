// An X server of a test's own: an Xvfb on a display number it picks itself,
// started at a given screen size, never reset, stopped with the object. Tests
// that change the screen's size or monitors run against one of these, so the
// shared test display keeps its layout for everybody else.
#pragma once

#include <sys/types.h>

#include <string>

namespace ksv::agent::testing {

class PrivateXServer {
public:
    // Starts Xvfb with one depth-24 screen of width x height; Ok() tells
    // whether it came up.
    PrivateXServer(int width, int height);
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    bool Ok() const { return !name_.empty(); }
    // The display name, for instance ":23"; empty when it did not start.
    const std::string& Name() const { return name_; }
    // Runs an X client (xrandr, xdotool ...) on this display and waits for
    // it; its exit code, or -1 when it could not run.
    int Run(const std::string& commandLine) const;
    // Stops the server's process (SIGSTOP), as a hung server: it accepts
    // nothing and answers nothing until Resume.
    void Pause() const;
    void Resume() const;

private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace ksv::agent::testing
