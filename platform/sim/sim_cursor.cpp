#include "platform/sim/sim_cursor.h"

namespace ksv::platform::sim {

bool SimCursor::CurrentPointer(PointerState& state) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queryFails_) return false;
    state = pointer_;
    return true;
}

bool SimCursor::Hotspot(CursorHandle handle, int32_t& x, int32_t& y) {
    std::function<void()> hook;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++lookups_[handle];
        hook = onHotspot_;
        auto shape = shapes_.find(handle);
        if (shape != shapes_.end() && !shape->second.hotspotFails) {
            x = shape->second.image.hotspotX;
            y = shape->second.image.hotspotY;
            found = true;
        }
    }
    if (hook) hook();
    return found;
}

void SimCursor::Draw(Surface& target, int32_t x, int32_t y, CursorHandle handle) {
    std::function<void()> hook;
    PointerImage image;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        draws_.push_back({handle, x, y});
        hook = onDraw_;
        auto shape = shapes_.find(handle);
        if (shape != shapes_.end()) image = shape->second.image;
    }
    if (hook) hook();
    DrawPointerImage(target, x, y, image);
}

void SimCursor::AddShape(CursorHandle handle, PointerImage image, bool hotspotFails) {
    std::lock_guard<std::mutex> lock(mutex_);
    shapes_[handle] = {std::move(image), hotspotFails};
}

void SimCursor::SetPointer(PointerState state) {
    std::lock_guard<std::mutex> lock(mutex_);
    pointer_ = state;
}

void SimCursor::SetQueryFails(bool fails) {
    std::lock_guard<std::mutex> lock(mutex_);
    queryFails_ = fails;
}

void SimCursor::OnHotspotLookup(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    onHotspot_ = std::move(hook);
}

void SimCursor::OnDraw(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    onDraw_ = std::move(hook);
}

int SimCursor::HotspotLookups(CursorHandle handle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = lookups_.find(handle);
    return found == lookups_.end() ? 0 : found->second;
}

std::vector<SimPointerDraw> SimCursor::Draws() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return draws_;
}

}  // namespace ksv::platform::sim
