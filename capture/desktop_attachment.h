// Attachment of the calling thread to the input desktop, so that capture and
// input follow a switch to the secure desktop and back. Each thread keeps its
// own attachment: the desktop this code opened and assigned last (owned) and
// the desktop the thread had before its first attachment (its home, not
// owned). Carried by the platform's desktops (platform/desktop.h).
#pragma once

namespace ksv::agent {

// Assigns the calling thread to the current input desktop through a freshly
// opened handle, closing the one it replaces; false when the desktop cannot
// be opened or assigned (the previous attachment then stays in force).
bool AttachToInputDesktop();

// Gives the calling thread its home desktop back and closes the attached one;
// a later attachment remembers the home desktop afresh.
void DetachFromInputDesktop();

}  // namespace ksv::agent
