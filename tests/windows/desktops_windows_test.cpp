// The input desktop and thread assignment, through USER itself and through
// the capture code's attachment that is built on them.
#include <gtest/gtest.h>

#include <thread>

#include "capture/desktop_attachment.h"
#include "platform/desktop.h"

namespace ksv::platform {
namespace {

TEST(WindowsDesktops, EveryOpenGivesANewHandleThatAThreadCanBeAssignedTo) {
    Desktops& desktops = GetDesktops();
    std::thread worker([&] {
        const DesktopHandle home = desktops.ThreadDesktop();
        ASSERT_NE(home, 0u);
        const DesktopHandle first = desktops.OpenInputDesktop();
        const DesktopHandle second = desktops.OpenInputDesktop();
        ASSERT_NE(first, 0u);
        ASSERT_NE(second, 0u);
        EXPECT_NE(first, second);
        EXPECT_TRUE(desktops.SetThreadDesktop(first));
        EXPECT_TRUE(desktops.SetThreadDesktop(home));
        EXPECT_EQ(desktops.ThreadDesktop(), home);
        EXPECT_FALSE(desktops.SetThreadDesktop(0));
        desktops.CloseDesktop(first);
        desktops.CloseDesktop(second);
    });
    worker.join();
}

TEST(WindowsDesktops, AttachingTwiceAndDetachingRestoresTheHomeDesktop) {
    std::thread worker([] {
        Desktops& desktops = GetDesktops();
        const DesktopHandle home = desktops.ThreadDesktop();
        EXPECT_TRUE(agent::AttachToInputDesktop());
        EXPECT_TRUE(agent::AttachToInputDesktop());
        agent::DetachFromInputDesktop();
        EXPECT_EQ(desktops.ThreadDesktop(), home);
        // Detaching again, with nothing attached, changes nothing.
        agent::DetachFromInputDesktop();
        EXPECT_EQ(desktops.ThreadDesktop(), home);
    });
    worker.join();
}

}  // namespace
}  // namespace ksv::platform
