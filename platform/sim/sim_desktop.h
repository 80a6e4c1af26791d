// Simulated desktops for tests: named desktops of which one receives input
// and can be switched, a desktop per thread, opens and assignments that can
// be made to fail, and a record of the handles that are open.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop.h"

namespace ksv::platform::sim {

class SimDesktops final : public Desktops {
public:
    SimDesktops();

    DesktopHandle OpenInputDesktop(DesktopAccess access) override;
    DesktopHandle ThreadDesktop() override;
    bool SetThreadDesktop(DesktopHandle desktop) override;
    // As on Windows, a desktop that a thread is still assigned to is not
    // closed (the call fails as busy) and stays open.
    void CloseDesktop(DesktopHandle desktop) override;

    // The desktop that receives input from now on ("Default" at start; the
    // secure desktop is "Winlogon").
    void SwitchInputDesktop(const std::string& name);
    void SetOpenFails(bool fails);
    void SetAssignFails(bool fails);

    // The name of the desktop that the calling thread is assigned to.
    std::string CurrentDesktopOfThisThread() const;
    // The handle each thread starts on: the default desktop's own, never closed.
    DesktopHandle StartHandle() const { return kStartHandle; }
    // Handles opened and not yet closed.
    std::vector<DesktopHandle> OpenHandles() const;
    int Opens() const;
    // The access that each successful open asked for, in order.
    std::vector<DesktopAccess> OpenAccesses() const;
    // A close of a handle that is not open (or of a thread's start handle).
    int BadCloses() const;
    // Closes refused because a thread was still assigned to the desktop.
    int BusyCloses() const;

private:
    static constexpr DesktopHandle kStartHandle = 1;
    mutable std::mutex mutex_;
    std::string input_ = "Default";
    bool openFails_ = false;
    bool assignFails_ = false;
    DesktopHandle nextHandle_ = 100;
    std::map<DesktopHandle, std::string> open_;
    std::map<std::thread::id, DesktopHandle> assigned_;
    // Names of every handle ever given out, so that a thread can stay on a
    // desktop whose handle was closed after the assignment.
    std::map<DesktopHandle, std::string> names_;
    int opens_ = 0;
    std::vector<DesktopAccess> accesses_;
    int badCloses_ = 0;
    int busyCloses_ = 0;
};

class ScopedSimDesktops {
public:
    ScopedSimDesktops() { InstallDesktops(&desktops_); }
    ~ScopedSimDesktops() { InstallDesktops(nullptr); }
    ScopedSimDesktops(const ScopedSimDesktops&) = delete;
    ScopedSimDesktops& operator=(const ScopedSimDesktops&) = delete;
    SimDesktops& operator*() { return desktops_; }
    SimDesktops* operator->() { return &desktops_; }

private:
    SimDesktops desktops_;
};

}  // namespace ksv::platform::sim
