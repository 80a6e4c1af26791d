#include "platform/sim/sim_desktop.h"

namespace ksv::platform::sim {

SimDesktops::SimDesktops() { names_[kStartHandle] = "Default"; }

DesktopHandle SimDesktops::OpenInputDesktop(DesktopAccess access) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (openFails_) return 0;
    ++opens_;
    accesses_.push_back(access);
    const DesktopHandle handle = nextHandle_++;
    open_[handle] = input_;
    names_[handle] = input_;
    return handle;
}

DesktopHandle SimDesktops::ThreadDesktop() {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = assigned_.find(std::this_thread::get_id());
    return found == assigned_.end() ? kStartHandle : found->second;
}

bool SimDesktops::SetThreadDesktop(DesktopHandle desktop) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (assignFails_) return false;
    if (desktop != kStartHandle && open_.find(desktop) == open_.end()) return false;
    assigned_[std::this_thread::get_id()] = desktop;
    return true;
}

void SimDesktops::CloseDesktop(DesktopHandle desktop) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [thread, assigned] : assigned_) {
        if (assigned == desktop && open_.count(desktop) != 0) {
            ++busyCloses_;
            return;
        }
    }
    if (open_.erase(desktop) == 0) ++badCloses_;
}

void SimDesktops::SwitchInputDesktop(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    input_ = name;
}

void SimDesktops::SetOpenFails(bool fails) {
    std::lock_guard<std::mutex> lock(mutex_);
    openFails_ = fails;
}

void SimDesktops::SetAssignFails(bool fails) {
    std::lock_guard<std::mutex> lock(mutex_);
    assignFails_ = fails;
}

std::string SimDesktops::CurrentDesktopOfThisThread() const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = assigned_.find(std::this_thread::get_id());
    const DesktopHandle handle = found == assigned_.end() ? kStartHandle : found->second;
    return names_.at(handle);
}

std::vector<DesktopHandle> SimDesktops::OpenHandles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<DesktopHandle> handles;
    for (const auto& entry : open_) handles.push_back(entry.first);
    return handles;
}

int SimDesktops::Opens() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opens_;
}

std::vector<DesktopAccess> SimDesktops::OpenAccesses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return accesses_;
}

int SimDesktops::BusyCloses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return busyCloses_;
}

int SimDesktops::BadCloses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return badCloses_;
}

}  // namespace ksv::platform::sim
