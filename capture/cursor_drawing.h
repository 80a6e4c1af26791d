// Drawing the mouse pointer into a captured image. The hotspot of each
// pointer shape is looked up once and cached for the life of the process,
// because the lookup is costly. Carried by the platform's pointer
// (platform/cursor.h).
#pragma once

#include <mutex>

#include "platform/surface.h"

namespace ksv::agent {

// Guards the hotspot cache. Always the innermost lock: it is taken inside a
// capture, which runs inside a shared capturer's mutex, and released before
// the pointer is drawn.
extern std::mutex CursorHotspotMutex;

// Draws the current pointer into target, whose pixel (0, 0) shows the
// virtual-screen point (originX, originY). Draws nothing unless the pointer
// is showing.
void DrawCursor(platform::Surface& target, int originX, int originY);

// Empties the hotspot cache. Tests only.
void ResetCursorHotspotCacheForTests();

}  // namespace ksv::agent
