#include "capture/desktop_attachment.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/sim_capture_machine.h"

namespace ksv::agent {
namespace {

using platform::DesktopAccess;
using platform::DesktopHandle;

TEST(DesktopAttachmentTest, FollowsTheInputDesktopAndGoesHomeOnDetach) {
    test_support::SimCaptureMachine machine;
    auto& desktops = machine.desktops();

    ASSERT_TRUE(AttachToInputDesktop());
    EXPECT_EQ(desktops.CurrentDesktopOfThisThread(), "Default");
    const std::vector<DesktopHandle> first = desktops.OpenHandles();
    ASSERT_EQ(first.size(), 1u);

    // The secure desktop comes up: the next attachment opens a fresh handle,
    // moves the thread and closes the handle it replaces.
    desktops.SwitchInputDesktop("Winlogon");
    ASSERT_TRUE(AttachToInputDesktop());
    EXPECT_EQ(desktops.CurrentDesktopOfThisThread(), "Winlogon");
    const std::vector<DesktopHandle> second = desktops.OpenHandles();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0], first[0]);

    // Capture's own access, narrower than the injector's.
    EXPECT_EQ(desktops.OpenAccesses(),
              (std::vector<DesktopAccess>{DesktopAccess::ReadWriteSwitch, DesktopAccess::ReadWriteSwitch}));

    // Home is the desktop from before the first attachment, not the one in between.
    DetachFromInputDesktop();
    EXPECT_EQ(desktops.ThreadDesktop(), desktops.StartHandle());
    EXPECT_TRUE(desktops.OpenHandles().empty());
    EXPECT_EQ(desktops.BadCloses(), 0);
}

TEST(DesktopAttachmentTest, FailuresLeaveTheThreadWhereItWas) {
    test_support::SimCaptureMachine machine;
    auto& desktops = machine.desktops();

    desktops.SetOpenFails(true);
    EXPECT_FALSE(AttachToInputDesktop());
    EXPECT_EQ(desktops.ThreadDesktop(), desktops.StartHandle());
    desktops.SetOpenFails(false);

    ASSERT_TRUE(AttachToInputDesktop());
    const std::vector<DesktopHandle> attached = desktops.OpenHandles();
    desktops.SwitchInputDesktop("Winlogon");
    desktops.SetAssignFails(true);
    EXPECT_FALSE(AttachToInputDesktop());
    // The refused handle is closed; the earlier attachment stays in force.
    EXPECT_EQ(desktops.OpenHandles(), attached);
    EXPECT_EQ(desktops.CurrentDesktopOfThisThread(), "Default");
    desktops.SetAssignFails(false);

    DetachFromInputDesktop();
    EXPECT_TRUE(desktops.OpenHandles().empty());
    EXPECT_EQ(desktops.BadCloses(), 0);
}

TEST(DesktopAttachmentTest, DetachWithoutAttachmentDoesNothing) {
    test_support::SimCaptureMachine machine;
    DetachFromInputDesktop();
    EXPECT_EQ(machine.desktops().Opens(), 0);
    EXPECT_EQ(machine.desktops().BadCloses(), 0);
    EXPECT_EQ(machine.desktops().ThreadDesktop(), machine.desktops().StartHandle());
}

TEST(DesktopAttachmentTest, HomeIsTakenAfreshAfterADetach) {
    test_support::SimCaptureMachine machine;
    auto& desktops = machine.desktops();
    ASSERT_TRUE(AttachToInputDesktop());
    DetachFromInputDesktop();

    // The thread now sits on a desktop of its own choosing; the next cycle
    // must bring it back there, not to the earlier home.
    const DesktopHandle chosen = desktops.OpenInputDesktop(DesktopAccess::ReadWriteSwitch);
    ASSERT_TRUE(desktops.SetThreadDesktop(chosen));
    desktops.SwitchInputDesktop("Winlogon");
    ASSERT_TRUE(AttachToInputDesktop());
    DetachFromInputDesktop();
    EXPECT_EQ(desktops.ThreadDesktop(), chosen);
    desktops.CloseDesktop(chosen);
    EXPECT_EQ(desktops.BadCloses(), 0);
}

TEST(DesktopAttachmentTest, EachThreadKeepsItsOwnAttachment) {
    test_support::SimCaptureMachine machine;
    auto& desktops = machine.desktops();
    ASSERT_TRUE(AttachToInputDesktop());
    desktops.SwitchInputDesktop("Winlogon");
    std::thread other([&] {
        EXPECT_EQ(desktops.CurrentDesktopOfThisThread(), "Default");
        ASSERT_TRUE(AttachToInputDesktop());
        EXPECT_EQ(desktops.CurrentDesktopOfThisThread(), "Winlogon");
        DetachFromInputDesktop();
    });
    other.join();
    // The other thread's detach closed only its own handle.
    EXPECT_EQ(desktops.CurrentDesktopOfThisThread(), "Default");
    EXPECT_EQ(desktops.OpenHandles().size(), 1u);
    DetachFromInputDesktop();
    EXPECT_TRUE(desktops.OpenHandles().empty());
}

}  // namespace
}  // namespace ksv::agent
