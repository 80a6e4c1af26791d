#include "capture/desktop_attachment.h"

#include "platform/desktop.h"

namespace ksv::agent {
namespace {

struct DesktopAttachment {
    platform::DesktopHandle attached = 0;
    platform::DesktopHandle home = 0;
};

thread_local DesktopAttachment attachment;

}  // namespace

bool AttachToInputDesktop() {
    platform::Desktops& desktops = platform::GetDesktops();
    // Capture and the clipboard read and write the desktop and create no
    // windows on it.
    const platform::DesktopHandle input = desktops.OpenInputDesktop(platform::DesktopAccess::ReadWriteSwitch);
    if (input == 0) return false;
    // Once per attachment cycle, so that home stays the desktop from before
    // the first attachment.
    if (attachment.home == 0) attachment.home = desktops.ThreadDesktop();
    if (!desktops.SetThreadDesktop(input)) {
        desktops.CloseDesktop(input);
        return false;
    }
    if (attachment.attached != 0) desktops.CloseDesktop(attachment.attached);
    attachment.attached = input;
    return true;
}

void DetachFromInputDesktop() {
    platform::Desktops& desktops = platform::GetDesktops();
    if (attachment.home != 0) desktops.SetThreadDesktop(attachment.home);
    if (attachment.attached != 0) desktops.CloseDesktop(attachment.attached);
    attachment = {};
}

}  // namespace ksv::agent
