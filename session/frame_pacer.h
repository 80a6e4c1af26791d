// The capture loop's pace: one iteration per frame interval of the rate
// ladder, slowed to 125 ms once the screen has been still for a second.
// The rest of an interval is slept out, in slices of at most 10 ms while
// messages are still queued, pumping them between the slices so that
// queued tiles leave as soon as the channel drains. An iteration that
// overran its interval by more than half of it counts as late.
#pragma once

#include <atomic>
#include <chrono>

namespace ksv::agent {

class PendingQueue;

class FramePacer {
public:
    // How an iteration ends, measured when its work is done.
    struct Ending {
        // The iteration was stretched to the still screen's interval.
        bool idlePaced = false;
        bool late = false;
        // What is left of the interval; 0 or less after an overrun.
        double remainingMs = 0;
    };

    FramePacer(PendingQueue& queue, const std::atomic<bool>& stopping) : queue_(queue), stopping_(stopping) {}

    // The ladder's rate for this iteration; at least 1 frame per second.
    void SetFps(int fps);
    // Marks the start of an iteration, before its capture; returns it.
    std::chrono::steady_clock::time_point BeginIteration();
    // Measures the iteration's work. stillForASecond: the screen has not
    // changed for a second.
    Ending Measure(bool stillForASecond) const;
    // Sleeps out what is left of the interval, or pauses 2 ms after an
    // overrun. False when the session stopped during the sleep: the loop
    // ends at once.
    bool SleepOut(const Ending& ending);

private:
    PendingQueue& queue_;
    const std::atomic<bool>& stopping_;
    double frameIntervalMs_ = 0;
    std::chrono::steady_clock::time_point iterationStart_;
};

}  // namespace ksv::agent
