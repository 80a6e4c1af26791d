// The input desktop and thread assignment, through USER itself and through
// the capture code's attachment and the input injector that are built on
// them.
#include <windows.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "capture/desktop_attachment.h"
#include "platform/desktop.h"
#include "session/input_injector.h"

namespace ksv::platform {
namespace {

TEST(WindowsDesktops, EveryOpenGivesANewHandleThatAThreadCanBeAssignedTo) {
    Desktops& desktops = GetDesktops();
    std::thread worker([&] {
        const DesktopHandle home = desktops.ThreadDesktop();
        ASSERT_NE(home, 0u);
        const DesktopHandle first = desktops.OpenInputDesktop(DesktopAccess::ReadWriteSwitch);
        const DesktopHandle second = desktops.OpenInputDesktop(DesktopAccess::ReadWriteSwitch);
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

// The two accesses differ where it shows: only a thread on a desktop opened
// with every right may create a window there (the injector's access), and
// capture's narrower one may not.
TEST(WindowsDesktops, OnlyTheFullAccessLetsTheThreadCreateAWindow) {
    const struct {
        DesktopAccess access;
        bool windowAllowed;
    } cases[] = {{DesktopAccess::All, true}, {DesktopAccess::ReadWriteSwitch, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windowAllowed ? "all rights" : "read, write and switch");
        std::thread worker([&] {
            Desktops& desktops = GetDesktops();
            const DesktopHandle home = desktops.ThreadDesktop();
            const DesktopHandle input = desktops.OpenInputDesktop(c.access);
            ASSERT_NE(input, 0u);
            ASSERT_TRUE(desktops.SetThreadDesktop(input));
            HWND window = CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                          GetModuleHandleW(nullptr), nullptr);
            EXPECT_EQ(window != nullptr, c.windowAllowed);
            if (window) DestroyWindow(window);
            desktops.SetThreadDesktop(home);
            desktops.CloseDesktop(input);
        });
        worker.join();
    }
}

// The machine's desktops, with every close made through USER itself and
// each one that failed kept with its error.
class CloseCheckingDesktops final : public Desktops {
public:
    explicit CloseCheckingDesktops(Desktops& machine) : machine_(machine) {}
    DesktopHandle OpenInputDesktop(DesktopAccess access) override { return machine_.OpenInputDesktop(access); }
    DesktopHandle ThreadDesktop() override { return machine_.ThreadDesktop(); }
    bool SetThreadDesktop(DesktopHandle desktop) override { return machine_.SetThreadDesktop(desktop); }
    void CloseDesktop(DesktopHandle desktop) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++closes_;
        if (!::CloseDesktop(reinterpret_cast<HDESK>(static_cast<uintptr_t>(desktop)))) {
            failures_.push_back(GetLastError());
        }
    }
    int Closes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return closes_;
    }
    std::vector<DWORD> Failures() {
        std::lock_guard<std::mutex> lock(mutex_);
        return failures_;
    }

private:
    Desktops& machine_;
    std::mutex mutex_;
    int closes_ = 0;
    std::vector<DWORD> failures_;
};

// The system refuses to close a desktop that a thread is still assigned to
// (ERROR_BUSY): the injector's thread goes home before it closes its own.
TEST(WindowsDesktops, TheInjectorClosesTheDesktopItAttachedToAtItsEnd) {
    CloseCheckingDesktops desktops(GetDesktops());
    InstallDesktops(&desktops);
    {
        agent::InputInjector injector;
        // A type the injector does not act on: it only attaches.
        agent::ControlMessage message;
        message.t = static_cast<int32_t>(agent::ControlMessageType::MonitorInfo);
        injector.Post(message);
    }
    InstallDesktops(nullptr);
    EXPECT_EQ(desktops.Closes(), 1);
    EXPECT_EQ(desktops.Failures(), std::vector<DWORD>{});
}

}  // namespace
}  // namespace ksv::platform
