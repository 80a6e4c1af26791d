// Desktops: the one that receives user input (which changes when the system
// shows its secure desktop), the calling thread's own desktop, assigning a
// thread to a desktop, and closing opened desktops.
#pragma once

#include <cstdint>

namespace ksv::platform {

// Names one opened or assigned desktop; 0 is none.
using DesktopHandle = uint64_t;

// What an opened desktop may be used for.
enum class DesktopAccess : uint8_t {
    // Reading what it shows, writing into it and following a switch to it:
    // enough to capture it and to use the clipboard on it, and no windows.
    ReadWriteSwitch,
    // Every desktop right, windows and hooks included, which injecting input
    // into it asks for.
    All,
};

class Desktops {
public:
    virtual ~Desktops() = default;

    // Opens the current input desktop with that access, not inheritable;
    // every call gives a new handle that the caller closes. 0 on failure.
    virtual DesktopHandle OpenInputDesktop(DesktopAccess access) = 0;
    // The calling thread's desktop; not owned by the caller, never closed.
    virtual DesktopHandle ThreadDesktop() = 0;
    // Assigns the calling thread to desktop; false when refused.
    virtual bool SetThreadDesktop(DesktopHandle desktop) = 0;
    virtual void CloseDesktop(DesktopHandle desktop) = 0;
};

Desktops& GetDesktops();
// Installs desktops for the whole process; null puts the machine's back.
void InstallDesktops(Desktops* desktops);

}  // namespace ksv::platform
