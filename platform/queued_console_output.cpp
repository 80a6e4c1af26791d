#include "platform/queued_console_output.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace ksv::platform {

struct QueuedConsoleOutput::State {
    Sink sink;
    size_t limitBytes = 0;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable drained;
    std::string queued;
    bool writing = false;
    bool broken = false;
    bool ending = false;
};

void QueuedConsoleOutput::RunWriter(const std::shared_ptr<State>& state) {
    std::string batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->writing = false;
            state->drained.notify_all();
            state->wake.wait(lock, [&] { return !state->queued.empty() || state->ending; });
            if (state->queued.empty()) return;
            batch.swap(state->queued);
            state->writing = true;
        }
        const bool written = state->sink(batch);
        batch.clear();
        if (!written) {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->broken = true;
            state->queued.clear();
        }
    }
}

QueuedConsoleOutput::QueuedConsoleOutput(Sink sink, size_t limitBytes) : state_(std::make_shared<State>()) {
    state_->sink = std::move(sink);
    state_->limitBytes = limitBytes;
    std::thread([state = state_] { RunWriter(state); }).detach();
}

QueuedConsoleOutput::~QueuedConsoleOutput() {
    // What was taken is still written, whenever the console takes it.
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->ending = true;
    state_->wake.notify_all();
}

size_t QueuedConsoleOutput::WriteNow(std::string_view bytes) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->broken) return 0;
    const size_t room = state_->limitBytes > state_->queued.size() ? state_->limitBytes - state_->queued.size() : 0;
    const size_t taken = bytes.size() < room ? bytes.size() : room;
    state_->queued.append(bytes.data(), taken);
    if (taken > 0) state_->wake.notify_all();
    return taken;
}

void QueuedConsoleOutput::Drain(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->drained.wait_for(lock, timeout,
                             [this] { return (state_->queued.empty() && !state_->writing) || state_->broken; });
}

}  // namespace ksv::platform
