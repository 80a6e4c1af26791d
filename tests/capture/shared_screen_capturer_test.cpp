#include "capture/shared_screen_capturer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "capture/desktop_attachment.h"
#include "capture/gdi_screen_capturer.h"
#include "tests/support/capturer_factories.h"
#include "tests/support/sim_capture_machine.h"

namespace ksv::agent {
namespace {

// What the test controls and sees of the real capturers the factory makes.
struct Screen {
    std::atomic<int> made{0};
    std::atomic<int> alive{0};
    std::atomic<int> lastMadeId{0};
    // Every image is filled with this byte; the real capturer reports it as
    // unchanged while stillImage is set.
    std::atomic<uint8_t> fill{1};
    std::atomic<bool> stillImage{false};
    std::atomic<bool> failCaptures{false};
    std::atomic<bool> factoryGivesNull{false};
    // Id of the capturer that took the last image; its pointer setting.
    std::atomic<int> capturedBy{0};
    std::atomic<int> pointerCalls{0};
    std::atomic<bool> drawsPointer{false};
    std::function<void()> onFactory;
    std::function<void()> onDestroy;
};

class FakeCapturer final : public ScreenCapturer {
public:
    FakeCapturer(Screen& screen, int id) : screen_(screen), id_(id) { ++screen_.alive; }
    ~FakeCapturer() override {
        if (screen_.onDestroy) screen_.onDestroy();
        --screen_.alive;
    }
    int Left() override { return -1920; }
    int Top() override { return 8; }
    int Width() override { return 6; }
    int Height() override { return 4; }
    int MonitorIndex() override { return id_ % 3; }
    bool IsDesktopDuplication() override { return true; }
    void SetShowCursor(bool show) override {
        ++screen_.pointerCalls;
        screen_.drawsPointer = show;
    }
    bool Capture(CapturedFrame& frame) override {
        if (screen_.failCaptures) return false;
        pixels_.assign(6 * 4 * 4, screen_.fill.load());
        screen_.capturedBy = id_;
        frame.width = 6;
        frame.height = 4;
        frame.pixels = pixels_.data();
        frame.size = pixels_.size();
        frame.unchanged = screen_.stillImage;
        return true;
    }

private:
    Screen& screen_;
    int id_;
    std::vector<uint8_t> pixels_;
};

CapturerFactory FactoryFor(Screen& screen) {
    return [&screen](int) -> std::unique_ptr<ScreenCapturer> {
        if (screen.onFactory) screen.onFactory();
        if (screen.factoryGivesNull) return nullptr;
        const int id = ++screen.made;
        screen.lastMadeId = id;
        return std::make_unique<FakeCapturer>(screen, id);
    };
}

CapturedFrame Take(ScreenCapturer& holder) {
    CapturedFrame frame;
    EXPECT_TRUE(holder.Capture(frame));
    return frame;
}

// Runs body on another thread and gives up the whole program if it does not
// finish: the lock it waits for would never come free.
void OnOtherThreadWithoutBlocking(const char* what, std::function<void()> body) {
    auto done = std::async(std::launch::async, std::move(body));
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        std::fprintf(stderr, "deadlock: %s\n", what);
        std::abort();
    }
    done.get();
}

bool OtherThreadCanLock(std::mutex& mutex) {
    return std::async(std::launch::async, [&] {
               if (!mutex.try_lock()) return false;
               mutex.unlock();
               return true;
           }).get();
}

class SharedScreenCapturerTest : public ::testing::Test {
protected:
    test_support::SimCaptureMachine machine;  // puts the registry back afterwards
    Screen screen;
    CapturerFactory factory = FactoryFor(screen);
};

TEST_F(SharedScreenCapturerTest, HoldersOfOneMonitorShareOneRealCapturer) {
    auto a = SharedScreenCapturer::Open(0, factory);
    auto b = SharedScreenCapturer::Open(0, factory);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(screen.made, 1);
    EXPECT_EQ(a->Left(), -1920);
    EXPECT_EQ(b->Top(), 8);
    EXPECT_EQ(a->Width(), 6);
    EXPECT_EQ(a->Height(), 4);
    EXPECT_EQ(a->MonitorIndex(), 1);
    EXPECT_TRUE(b->IsDesktopDuplication());

    a.reset();
    EXPECT_EQ(screen.alive, 1);
    b.reset();
    EXPECT_EQ(screen.alive, 0);
    // The monitor left the registry with its last holder.
    auto c = SharedScreenCapturer::Open(0, factory);
    EXPECT_EQ(screen.made, 2);
}

TEST_F(SharedScreenCapturerTest, MonitorKeysAreTheIndicesAskedFor) {
    auto all = SharedScreenCapturer::Open(-1, factory);
    auto missing = SharedScreenCapturer::Open(7, factory);
    auto allAgain = SharedScreenCapturer::Open(-1, factory);
    EXPECT_EQ(screen.made, 2);
}

TEST_F(SharedScreenCapturerTest, AFactoryWithoutCapturerRegistersNothing) {
    screen.factoryGivesNull = true;
    EXPECT_EQ(SharedScreenCapturer::Open(0, factory), nullptr);
    EXPECT_FALSE(SharedScreenCapturer::Rebuild(0, factory));
    screen.factoryGivesNull = false;
    auto a = SharedScreenCapturer::Open(0, factory);
    ASSERT_TRUE(a);
    EXPECT_EQ(screen.made, 1);
}

TEST_F(SharedScreenCapturerTest, EachHolderHasItsOwnUnchangedFlag) {
    auto a = SharedScreenCapturer::Open(0, factory);
    auto b = SharedScreenCapturer::Open(0, factory);
    EXPECT_FALSE(Take(*a).unchanged);
    // The real capturer sees nothing new, but B has not seen this image yet.
    screen.stillImage = true;
    EXPECT_FALSE(Take(*b).unchanged);
    EXPECT_TRUE(Take(*b).unchanged);
    EXPECT_TRUE(Take(*a).unchanged);

    screen.stillImage = false;
    screen.fill = 2;
    const CapturedFrame changed = Take(*b);
    EXPECT_FALSE(changed.unchanged);
    EXPECT_EQ(changed.pixels[0], 2);
    screen.stillImage = true;
    const CapturedFrame seenLate = Take(*a);
    EXPECT_FALSE(seenLate.unchanged);
    EXPECT_EQ(seenLate.pixels[0], 2);
    EXPECT_EQ(seenLate.width, 6);
    EXPECT_EQ(seenLate.size, 96u);
}

TEST_F(SharedScreenCapturerTest, AHoldersFrameStaysValidWhileOthersCapture) {
    auto a = SharedScreenCapturer::Open(0, factory);
    auto b = SharedScreenCapturer::Open(0, factory);
    const CapturedFrame held = Take(*a);
    screen.fill = 9;
    EXPECT_EQ(Take(*b).pixels[0], 9);
    EXPECT_EQ(Take(*b).pixels[0], 9);
    for (size_t i = 0; i < held.size; ++i) ASSERT_EQ(held.pixels[i], 1) << i;
    b.reset();
    EXPECT_EQ(held.pixels[held.size - 1], 1);
    EXPECT_EQ(Take(*a).pixels[0], 9);
}

TEST_F(SharedScreenCapturerTest, ALoneHoldersCopyIsReusedFromChangeToChange) {
    // A session holds one frame-sized copy, not a new one per change.
    auto a = SharedScreenCapturer::Open(0, factory);
    const uint8_t* first = Take(*a).pixels;
    screen.fill = 5;
    const CapturedFrame next = Take(*a);
    EXPECT_EQ(next.pixels, first);
    EXPECT_EQ(next.pixels[next.size - 1], 5);
}

TEST_F(SharedScreenCapturerTest, AFailedRealCaptureLeavesTheHoldersAlone) {
    auto a = SharedScreenCapturer::Open(0, factory);
    const CapturedFrame first = Take(*a);
    screen.failCaptures = true;
    CapturedFrame untouched;
    untouched.width = 77;
    EXPECT_FALSE(a->Capture(untouched));
    EXPECT_EQ(untouched.width, 77);
    EXPECT_EQ(untouched.pixels, nullptr);
    EXPECT_EQ(first.pixels[0], 1);
    screen.failCaptures = false;
    screen.stillImage = true;
    EXPECT_TRUE(Take(*a).unchanged);
}

TEST_F(SharedScreenCapturerTest, RebuildReplacesTheRealCapturerForEveryHolder) {
    auto a = SharedScreenCapturer::Open(0, factory);
    auto b = SharedScreenCapturer::Open(0, factory);
    const CapturedFrame heldByA = Take(*a);
    Take(*b);

    ASSERT_TRUE(SharedScreenCapturer::Rebuild(0, factory));
    EXPECT_EQ(screen.made, 2);
    EXPECT_EQ(screen.alive, 1);
    EXPECT_EQ(heldByA.pixels[0], 1);  // still A's until A captures again

    // The new capturer's first image equals the old one, yet it is new to
    // every holder.
    screen.stillImage = true;
    const CapturedFrame afterA = Take(*a);
    EXPECT_FALSE(afterA.unchanged);
    EXPECT_EQ(screen.capturedBy, 2);
    EXPECT_FALSE(Take(*b).unchanged);
    EXPECT_TRUE(Take(*a).unchanged);
    EXPECT_TRUE(Take(*b).unchanged);
}

TEST_F(SharedScreenCapturerTest, AFailedRebuildKeepsTheOldCapturer) {
    auto a = SharedScreenCapturer::Open(0, factory);
    screen.factoryGivesNull = true;
    EXPECT_FALSE(SharedScreenCapturer::Rebuild(0, factory));
    screen.factoryGivesNull = false;
    Take(*a);
    EXPECT_EQ(screen.capturedBy, 1);
    EXPECT_EQ(screen.alive, 1);

    // Nobody holds monitor 3: the factory is not even asked.
    EXPECT_FALSE(SharedScreenCapturer::Rebuild(3, factory));
    EXPECT_EQ(screen.made, 1);
}

TEST_F(SharedScreenCapturerTest, ThePointerIsDrawnWhileAnyHolderWantsIt) {
    auto a = SharedScreenCapturer::Open(0, factory);
    auto b = SharedScreenCapturer::Open(0, factory);
    EXPECT_EQ(screen.pointerCalls, 0);

    a->SetShowCursor(true);
    EXPECT_TRUE(screen.drawsPointer);
    b->SetShowCursor(false);  // already its setting: the real capturer is not told
    EXPECT_EQ(screen.pointerCalls, 1);
    a->SetShowCursor(true);
    EXPECT_EQ(screen.pointerCalls, 1);
    b->SetShowCursor(true);
    a->SetShowCursor(false);
    EXPECT_TRUE(screen.drawsPointer);

    // A rebuilt capturer starts with the holders' wish.
    ASSERT_TRUE(SharedScreenCapturer::Rebuild(0, factory));
    EXPECT_TRUE(screen.drawsPointer);

    // The last holder that wanted the pointer goes.
    auto c = SharedScreenCapturer::Open(0, factory);
    b.reset();
    EXPECT_FALSE(screen.drawsPointer);
}

TEST_F(SharedScreenCapturerTest, FactoriesRunInsideTheRegistryLockAndOutsideTheStateLock) {
    auto a = SharedScreenCapturer::Open(0, factory);
    Take(*a);
    std::vector<bool> registryFreeInFactory;
    screen.onFactory = [&] {
        registryFreeInFactory.push_back(OtherThreadCanLock(CapturerRegistryMutex));
        // A holder of the monitor being rebuilt can still capture.
        OnOtherThreadWithoutBlocking("capture during a rebuild's factory", [&] { Take(*a); });
    };
    // The old capturer goes after the state's lock is released.
    screen.onDestroy = [&] {
        OnOtherThreadWithoutBlocking("capture while the old capturer is destroyed", [&] { Take(*a); });
    };
    ASSERT_TRUE(SharedScreenCapturer::Rebuild(0, factory));
    screen.onFactory = nullptr;
    screen.onDestroy = nullptr;
    EXPECT_EQ(registryFreeInFactory, std::vector<bool>{false});

    // A capture takes no registry lock.
    bool registryFreeDuringCapture = false;
    struct Probe final : public ScreenCapturer {
        bool* registryFree;
        int Left() override { return 0; }
        int Top() override { return 0; }
        int Width() override { return 2; }
        int Height() override { return 2; }
        int MonitorIndex() override { return 5; }
        bool IsDesktopDuplication() override { return false; }
        void SetShowCursor(bool) override {}
        bool Capture(CapturedFrame& frame) override {
            *registryFree = OtherThreadCanLock(CapturerRegistryMutex);
            static const uint8_t pixels[16] = {};
            frame = {2, 2, pixels, sizeof(pixels), false};
            return true;
        }
    };
    auto probed = SharedScreenCapturer::Open(5, [&](int) {
        auto probe = std::make_unique<Probe>();
        probe->registryFree = &registryFreeDuringCapture;
        return probe;
    });
    ASSERT_TRUE(probed);
    Take(*probed);
    EXPECT_TRUE(registryFreeDuringCapture);
}

TEST_F(SharedScreenCapturerTest, HoldersOfAFullFrameCapturerAllSeeThePointerOneOfThemAskedFor) {
    machine.SetMonitors({{0, 0, 640, 480}});
    platform::PointerImage shape;
    shape.width = 1;
    shape.height = 1;
    shape.argb = {0xFF00FF00u};
    machine.cursor().AddShape(3, shape);
    machine.cursor().SetPointer({platform::kPointerShowing, 3, 10, 20});
    const CapturerFactory gdi = test_support::MakeGdiCapturer;
    auto a = SharedScreenCapturer::Open(0, gdi);
    auto b = SharedScreenCapturer::Open(0, gdi);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->Width(), 640);
    EXPECT_EQ(b->MonitorIndex(), 0);
    const CapturedFrame plain = Take(*b);
    EXPECT_EQ(test_support::PixelAt(plain.pixels, plain.width, 10, 20), test_support::ScreenPattern(10, 20));

    a->SetShowCursor(true);
    const CapturedFrame withPointer = Take(*b);
    EXPECT_FALSE(withPointer.unchanged);
    EXPECT_EQ(test_support::PixelAt(withPointer.pixels, withPointer.width, 10, 20), 0xFF00FF00u);
    const CapturedFrame seenByA = Take(*a);
    EXPECT_EQ(test_support::PixelAt(seenByA.pixels, seenByA.width, 10, 20), 0xFF00FF00u);
    EXPECT_TRUE(Take(*b).unchanged);
}

// Holders open, capture, change their pointer wish, rebuild and go on
// several threads at once, on monitors 0 and 1. Returns how many steps went
// wrong. Under ThreadSanitizer this also checks the lock order and that every
// flag read under a state's lock is written under it.
int ShareOnManyThreads(const CapturerFactory& factory) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 150;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                const int monitor = (t + round) % 2;
                auto holder = SharedScreenCapturer::Open(monitor, factory);
                if (!holder) {
                    ++failures;
                    continue;
                }
                holder->SetShowCursor((round + t) % 3 == 0);
                for (int i = 0; i < 3; ++i) {
                    CapturedFrame frame;
                    if (!holder->Capture(frame) || frame.size != static_cast<size_t>(frame.width) * frame.height * 4 ||
                        frame.pixels == nullptr) {
                        ++failures;
                    }
                }
                if (round % 25 == t) SharedScreenCapturer::Rebuild(monitor, factory);
                holder->SetShowCursor(false);
            }
            DetachFromInputDesktop();
        });
    }
    for (std::thread& thread : threads) thread.join();
    return failures;
}

TEST_F(SharedScreenCapturerTest, HoldersOnManyThreadsKeepTheirFramesWhole) {
    EXPECT_EQ(ShareOnManyThreads(factory), 0);
    EXPECT_EQ(screen.alive, 0);
}

TEST_F(SharedScreenCapturerTest, FullFrameCapturersWithThePointerOnManyThreads) {
    // The whole chain of locks: registry, then a state, then the hotspot cache.
    machine.SetMonitors({{0, 0, 64, 64}, {64, 0, 128, 64}});
    platform::PointerImage shape;
    shape.width = 2;
    shape.height = 2;
    shape.argb.assign(4, 0xFFFFFFFFu);
    machine.cursor().AddShape(1, shape);
    machine.cursor().SetPointer({platform::kPointerShowing, 1, 60, 30});
    const CapturerFactory gdi = test_support::MakeGdiCapturer;
    EXPECT_EQ(ShareOnManyThreads(gdi), 0);
    EXPECT_EQ(machine.cursor().HotspotLookups(1), 1);
    EXPECT_EQ(machine.surfaces().LiveSurfaces(), 0);
}

}  // namespace
}  // namespace ksv::agent
