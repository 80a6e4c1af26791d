// Desktops: the one that receives user input (which changes when the system
// shows its secure desktop), the calling thread's own desktop, assigning a
// thread to a desktop, and closing opened desktops.
#pragma once

#include <cstdint>

namespace ksv::platform {

// Names one opened or assigned desktop; 0 is none.
using DesktopHandle = uint64_t;

class Desktops {
public:
    virtual ~Desktops() = default;

    // Opens the current input desktop for reading, writing and switching, not
    // inheritable; every call gives a new handle that the caller closes. 0 on
    // failure.
    virtual DesktopHandle OpenInputDesktop() = 0;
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
