// The mouse pointer on Windows: GetCursorInfo for its state, GetIconInfo for
// the hotspot (and the shape's size) and DrawIconEx into the surface's memory
// device context. GDI leaves the alpha bytes that the pointer covers
// undefined, so the covered box is made opaque again after drawing.
#include <windows.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/cursor.h"
#include "platform/machine_services.h"
#include "platform/windows/dib_section.h"

namespace ksv::platform {
namespace {

using windows_backend::DibSection;

HCURSOR ToNative(CursorHandle handle) { return reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(handle)); }

struct ShapeSize {
    int32_t width = 0;
    int32_t height = 0;
};

// The size of a shape from its icon information; a monochrome shape's mask
// holds the AND and XOR halves one above the other.
ShapeSize SizeOf(const ICONINFO& info) {
    BITMAP bitmap{};
    if (info.hbmColor && GetObjectW(info.hbmColor, sizeof bitmap, &bitmap)) return {bitmap.bmWidth, bitmap.bmHeight};
    if (info.hbmMask && GetObjectW(info.hbmMask, sizeof bitmap, &bitmap)) return {bitmap.bmWidth, bitmap.bmHeight / 2};
    return {};
}

class WindowsCursor final : public Cursor {
public:
    bool CurrentPointer(PointerState& state) override {
        CURSORINFO info{};
        info.cbSize = sizeof info;
        if (!GetCursorInfo(&info)) return false;
        state.flags = info.flags;
        state.handle = static_cast<CursorHandle>(reinterpret_cast<uintptr_t>(info.hCursor));
        state.x = info.ptScreenPos.x;
        state.y = info.ptScreenPos.y;
        return true;
    }

    bool Hotspot(CursorHandle handle, int32_t& x, int32_t& y) override {
        ICONINFO info{};
        if (!GetIconInfo(ToNative(handle), &info)) return false;
        x = static_cast<int32_t>(info.xHotspot);
        y = static_cast<int32_t>(info.yHotspot);
        const ShapeSize size = SizeOf(info);
        if (info.hbmMask) DeleteObject(info.hbmMask);
        if (info.hbmColor) DeleteObject(info.hbmColor);
        std::lock_guard<std::mutex> lock(mutex_);
        sizes_[handle] = size;
        return true;
    }

    void Draw(Surface& target, int32_t x, int32_t y, CursorHandle handle) override {
        auto* surface = dynamic_cast<DibSection*>(&target);
        if (!surface || handle == 0) return;
        if (!DrawIconEx(surface->MemoryDC(), x, y, ToNative(handle), 0, 0, 0, nullptr, DI_NORMAL)) return;
        GdiFlush();
        ShapeSize size{GetSystemMetrics(SM_CXCURSOR), GetSystemMetrics(SM_CYCURSOR)};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto found = sizes_.find(handle);
            if (found != sizes_.end() && found->second.width > 0) size = found->second;
        }
        const int32_t left = std::max(x, 0);
        const int32_t top = std::max(y, 0);
        const int32_t right = std::min(x + size.width, surface->Width());
        const int32_t bottom = std::min(y + size.height, surface->Height());
        for (int32_t row = top; row < bottom; ++row) {
            uint8_t* line = surface->Bits() + static_cast<size_t>(row) * static_cast<size_t>(surface->Width()) * 4u;
            for (int32_t column = left; column < right; ++column) line[column * 4 + 3] = 0xFF;
        }
    }

private:
    std::mutex mutex_;
    std::map<CursorHandle, ShapeSize> sizes_;
};

}  // namespace

template <>
Cursor& MachineService<Cursor>() {
    static WindowsCursor cursor;
    return cursor;
}

}  // namespace ksv::platform
