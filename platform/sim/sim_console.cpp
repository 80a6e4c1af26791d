#include "platform/sim/sim_console.h"

#include <chrono>

namespace ksv::platform::sim {

size_t SimConsole::WriteNow(std::string_view bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t taken = bytes.size() < room_ ? bytes.size() : room_;
    if (room_ != kUnlimited) room_ -= taken;
    text_.append(bytes.data(), taken);
    return taken;
}

bool SimConsole::WriteAll(std::string_view bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    --waiting_;
    text_.append(bytes);
    return true;
}

void SimConsole::SetRoom(size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    room_ = bytes;
}

void SimConsole::Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
}

void SimConsole::Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    changed_.notify_all();
}

bool SimConsole::WaitUntilAWriteIsHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return held_ && waiting_ > 0; });
}

std::string SimConsole::Text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

}  // namespace ksv::platform::sim
