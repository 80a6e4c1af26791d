// The shared capturer: the process keeps at most one real capturer per
// monitor index in a registry and lets every holder of that monitor share it.
// Each holder has its own unchanged flag and keeps its last frame alive on
// its own; a rebuild replaces the real capturer for all holders at once.
//
// Lock order: CapturerRegistryMutex before a shared state's mutex, never the
// reverse. A factory runs inside CapturerRegistryMutex and outside every state
// mutex; a capture runs inside its state's mutex only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "capture/screen_capturer.h"

namespace ksv::agent {

// The real capturer for a monitor index, or null when none can be made. It
// may take mutexes of its own but must not open, rebuild or destroy shared
// capturers.
using CapturerFactory = std::function<std::unique_ptr<ScreenCapturer>(int monitor)>;

// Guards the registry of shared states, keyed by the monitor index asked for.
extern std::mutex CapturerRegistryMutex;

class SharedScreenCapturer final : public ScreenCapturer {
public:
    // The shared state of one monitor index.
    struct Shared {
        // Guards every other field, and every flag of the users that is read
        // through them.
        std::mutex mutex;
        std::unique_ptr<ScreenCapturer> capturer;
        std::set<SharedScreenCapturer*> users;
        // Advances for each new image copied into the cache and at each rebuild.
        uint64_t generation = 0;
        // The cached image; holders see it as const. When no other holder
        // still reads it, the next image is copied into it in place.
        std::shared_ptr<std::vector<uint8_t>> frame;
        int32_t frameWidth = 0;
        int32_t frameHeight = 0;
    };

    // A new handle on the monitor's shared capturer, made with factory(monitor)
    // when the monitor has none; null when the factory gives null.
    static std::unique_ptr<ScreenCapturer> Open(int monitor, const CapturerFactory& factory);
    // Replaces the monitor's real capturer by factory(monitor) for every
    // holder; false when nobody holds the monitor (the factory is not called)
    // or the factory gives null (the old capturer stays).
    static bool Rebuild(int monitor, const CapturerFactory& factory);

    ~SharedScreenCapturer() override;

    int Left() override;
    int Top() override;
    int Width() override;
    int Height() override;
    int MonitorIndex() override;
    bool IsDesktopDuplication() override;
    // The real capturer draws the pointer while at least one holder wants it.
    void SetShowCursor(bool show) override;
    bool Capture(CapturedFrame& frame) override;

    // Whether this holder wants the pointer. Read only under the state's mutex.
    bool WantsPointer() const { return showCursor; }

private:
    SharedScreenCapturer(std::shared_ptr<Shared> state, int monitorIndex);

    std::shared_ptr<Shared> shared;
    int32_t monitor;
    // Written and read under shared->mutex only: other holders read it there.
    bool showCursor = false;
    int64_t lastGeneration = -1;
    std::shared_ptr<const std::vector<uint8_t>> frame;
};

// Walks users in set order, passing over skip, and returns true at the first
// user for which predicate holds.
bool AnyUserMatches(const std::set<SharedScreenCapturer*>& users, const SharedScreenCapturer* skip,
                    std::function<bool(const SharedScreenCapturer*)> predicate);

// The predicate for the pointer: whether a user wants to see it.
bool WantsCursor(const SharedScreenCapturer* user);

// Forgets every registered shared state (holders keep theirs alive). Tests only.
void ResetCapturerRegistryForTests();

}  // namespace ksv::agent
