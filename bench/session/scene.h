// The scripted desktop of a session benchmark, played on the run's own X
// server with real X clients: a terminal that is typed into, a terminal
// that floods with scrolling text, a window dragged across the screen, a
// photograph shown and hidden, and a small probe square in a corner whose
// colour changes to time the way of one change to the viewer.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace ksv::bench {

struct ScreenImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgra;
};

class Scene {
public:
    Scene() = default;
    // Ends the terminals and closes the display.
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    bool Open(const std::string& display, std::string& error);
    int Width() const { return width_; }
    int Height() const { return height_; }

    // The probe square's centre, and a new colour (0xRRGGBB) for it, drawn
    // and synced; returns when the server has drawn it.
    int ProbeX() const { return width_ - 16; }
    int ProbeY() const { return height_ - 16; }
    std::chrono::steady_clock::time_point ShowProbe(uint32_t rgb);

    // A terminal, then keystrokes into it (through XTEST, as a user types).
    void OpenTerminal();
    void Type(const std::string& text);
    // A second terminal printing lines as fast as it can, until stopped.
    void StartFlood();
    void StopFlood();
    // A window of UI content, one step of its way across the screen per call
    // (step 0 maps it); Hide unmaps it.
    void MoveWindow(int step, int steps);
    void HideWindow();
    void ShowPhoto();
    void HidePhoto();

    // The root window as the X server has it.
    ScreenImage Grab();

private:
    pid_t StartClient(const std::vector<std::string>& arguments);
    Window MakeWindow(int x, int y, int width, int height, const std::vector<uint8_t>& bgra);
    void Raise();

    std::string name_;
    Display* display_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    Window probe_ = 0;
    Window mover_ = 0;
    Window photo_ = 0;
    pid_t terminal_ = -1;
    pid_t flood_ = -1;
};

// Milliseconds as a steady-clock duration, for the script's pauses.
void Pause(int milliseconds);

}  // namespace ksv::bench
