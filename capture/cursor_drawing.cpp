#include "capture/cursor_drawing.h"

#include <map>

#include "platform/cursor.h"

namespace ksv::agent {

std::mutex CursorHotspotMutex;

namespace {

struct Hotspot {
    int32_t x = 0;
    int32_t y = 0;
};

// Entries are never removed: a process sees few pointer shapes.
std::map<platform::CursorHandle, Hotspot>& CursorHotspotCache() {
    static std::map<platform::CursorHandle, Hotspot> cache;
    return cache;
}

}  // namespace

void DrawCursor(platform::Surface& target, int originX, int originY) {
    platform::Cursor& cursor = platform::GetCursor();
    platform::PointerState pointer;
    if (!cursor.CurrentPointer(pointer) || pointer.flags != platform::kPointerShowing || pointer.handle == 0) return;

    Hotspot hotspot;
    {
        std::lock_guard<std::mutex> lock(CursorHotspotMutex);
        auto& cache = CursorHotspotCache();
        auto found = cache.find(pointer.handle);
        if (found != cache.end()) {
            hotspot = found->second;
        } else {
            // A failed lookup is cached as (0, 0) too, so it is not retried.
            int32_t x = 0;
            int32_t y = 0;
            if (cursor.Hotspot(pointer.handle, x, y)) hotspot = {x, y};
            cache.emplace(pointer.handle, hotspot);
        }
    }
    cursor.Draw(target, pointer.x - hotspot.x - originX, pointer.y - hotspot.y - originY, pointer.handle);
}

void ResetCursorHotspotCacheForTests() {
    std::lock_guard<std::mutex> lock(CursorHotspotMutex);
    CursorHotspotCache().clear();
}

}  // namespace ksv::agent
