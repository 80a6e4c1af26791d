#include <gtest/gtest.h>

#include <set>

#include "capture/desktop_attachment.h"
#include "platform/desktop.h"

namespace ksv::platform {
namespace {

// An X session has one desktop: attaching always works and every open still
// hands out a handle of its own.
TEST(DesktopsLinuxTest, TheOneDesktopAlwaysReceivesInput) {
    Desktops& desktops = GetDesktops();
    std::set<DesktopHandle> handles;
    for (int i = 0; i < 3; ++i) {
        const DesktopHandle handle = desktops.OpenInputDesktop(DesktopAccess::ReadWriteSwitch);
        EXPECT_NE(handle, 0u);
        handles.insert(handle);
        EXPECT_TRUE(desktops.SetThreadDesktop(handle));
        desktops.CloseDesktop(handle);
    }
    EXPECT_EQ(handles.size(), 3u);
    EXPECT_NE(desktops.ThreadDesktop(), 0u);
    EXPECT_TRUE(agent::AttachToInputDesktop());
    EXPECT_TRUE(agent::AttachToInputDesktop());
    agent::DetachFromInputDesktop();
}

}  // namespace
}  // namespace ksv::platform
