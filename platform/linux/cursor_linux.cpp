// The mouse pointer on Linux: XFIXES cursor images. The image's serial number
// names the shape, and each image comes with its hotspot and the pointer's
// position, so one request answers both the pointer query and, later, the
// hotspot lookup and the drawing. X offers no way to ask whether the pointer
// is hidden, so it always counts as showing.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <deque>
#include <mutex>

#include "platform/cursor.h"
#include "platform/linux/x11_connection.h"
#include "platform/machine_services.h"

namespace ksv::platform {
namespace {

// Shapes kept for the hotspot lookup and the drawing that follow a query;
// a handful covers every shape that can be current between the two.
constexpr size_t kKeptShapes = 16;

class LinuxCursor final : public Cursor {
public:
    ~LinuxCursor() override { x11::CloseConnection(connection_); }

    bool CurrentPointer(PointerState& state) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ConnectLocked()) return false;
        XFixesCursorImage* image = XFixesGetCursorImage(connection_);
        if (!image) return false;
        state.flags = kPointerShowing;
        state.handle = image->cursor_serial;
        state.x = image->x;
        state.y = image->y;
        if (!FindLocked(image->cursor_serial)) KeepLocked(*image);
        XFree(image);
        return true;
    }

    bool Hotspot(CursorHandle handle, int32_t& x, int32_t& y) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const Shape* shape = FindLocked(handle);
        if (!shape) return false;
        x = shape->image.hotspotX;
        y = shape->image.hotspotY;
        return true;
    }

    void Draw(Surface& target, int32_t x, int32_t y, CursorHandle handle) override {
        PointerImage image;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const Shape* shape = FindLocked(handle);
            if (!shape) return;
            image = shape->image;
        }
        DrawPointerImage(target, x, y, image);
    }

private:
    struct Shape {
        CursorHandle handle;
        PointerImage image;
    };

    bool ConnectLocked() {
        if (connection_) return hasFixes_;
        connection_ = x11::OpenConnection();
        if (!connection_) return false;
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        hasFixes_ = XFixesQueryExtension(connection_, &eventBase, &errorBase) &&
                    XFixesQueryVersion(connection_, &major, &minor) && major >= 1;
        return hasFixes_;
    }

    const Shape* FindLocked(CursorHandle handle) const {
        for (const Shape& shape : shapes_) {
            if (shape.handle == handle) return &shape;
        }
        return nullptr;
    }

    void KeepLocked(const XFixesCursorImage& cursor) {
        Shape shape;
        shape.handle = cursor.cursor_serial;
        shape.image.width = cursor.width;
        shape.image.height = cursor.height;
        shape.image.hotspotX = cursor.xhot;
        shape.image.hotspotY = cursor.yhot;
        // Xlib hands the 32-bit ARGB pixels out in unsigned longs.
        const size_t count = static_cast<size_t>(cursor.width) * static_cast<size_t>(cursor.height);
        shape.image.argb.resize(count);
        for (size_t i = 0; i < count; ++i) shape.image.argb[i] = static_cast<uint32_t>(cursor.pixels[i]);
        shapes_.push_back(std::move(shape));
        if (shapes_.size() > kKeptShapes) shapes_.pop_front();
    }

    std::mutex mutex_;
    ::Display* connection_ = nullptr;
    bool hasFixes_ = false;
    std::deque<Shape> shapes_;
};

}  // namespace

template <>
Cursor& MachineService<Cursor>() {
    // Never destroyed: capturers that live until the process exits may still
    // release their resources through it after static destruction began.
    static LinuxCursor* cursor = new LinuxCursor;
    return *cursor;
}

}  // namespace ksv::platform
