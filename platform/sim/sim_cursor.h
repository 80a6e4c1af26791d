// A simulated mouse pointer for tests: scripted shapes with their hotspots
// (whose lookup may fail), the pointer's flags and position, and a record of
// every hotspot lookup and drawing.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/cursor.h"

namespace ksv::platform::sim {

struct SimPointerDraw {
    CursorHandle handle = 0;
    int32_t x = 0;
    int32_t y = 0;
};

class SimCursor final : public Cursor {
public:
    bool CurrentPointer(PointerState& state) override;
    bool Hotspot(CursorHandle handle, int32_t& x, int32_t& y) override;
    void Draw(Surface& target, int32_t x, int32_t y, CursorHandle handle) override;

    // A shape under handle; its hotspot comes from image.hotspotX/Y unless
    // the lookup is made to fail.
    void AddShape(CursorHandle handle, PointerImage image, bool hotspotFails = false);
    void SetPointer(PointerState state);
    void SetQueryFails(bool fails);
    // Runs inside every hotspot lookup (tests look at the locks held there).
    void OnHotspotLookup(std::function<void()> hook);
    void OnDraw(std::function<void()> hook);

    int HotspotLookups(CursorHandle handle) const;
    std::vector<SimPointerDraw> Draws() const;

private:
    struct Shape {
        PointerImage image;
        bool hotspotFails = false;
    };
    mutable std::mutex mutex_;
    std::map<CursorHandle, Shape> shapes_;
    PointerState pointer_;
    bool queryFails_ = false;
    std::function<void()> onHotspot_;
    std::function<void()> onDraw_;
    std::map<CursorHandle, int> lookups_;
    std::vector<SimPointerDraw> draws_;
};

class ScopedSimCursor {
public:
    ScopedSimCursor() { InstallCursor(&cursor_); }
    ~ScopedSimCursor() { InstallCursor(nullptr); }
    ScopedSimCursor(const ScopedSimCursor&) = delete;
    ScopedSimCursor& operator=(const ScopedSimCursor&) = delete;
    SimCursor& operator*() { return cursor_; }
    SimCursor* operator->() { return &cursor_; }

private:
    SimCursor cursor_;
};

}  // namespace ksv::platform::sim
