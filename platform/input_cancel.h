// Ends an injection that is under way: set once its input is no longer
// wanted (the session that sent it has ended). A backend that injects in
// steps looks at it before each record and wakes from its waits when it is
// set, so that nothing more is typed from then on; what it had pressed of
// the batch it still lets go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ksv::platform {

class InputCancel {
public:
    // Once set, it stays set.
    void Cancel();
    bool Cancelled() const;
    // Waits out the duration (real time) unless cancelled first; false when
    // cancelled.
    bool WaitFor(std::chrono::steady_clock::duration duration) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool cancelled_ = false;
};

}  // namespace ksv::platform
