#include "capture/shared_screen_capturer.h"

#include <map>
#include <utility>

namespace ksv::agent {

std::mutex CapturerRegistryMutex;

namespace {

using CapturerRegistryMap = std::map<int, std::shared_ptr<SharedScreenCapturer::Shared>>;

CapturerRegistryMap& CapturerRegistry() {
    static CapturerRegistryMap registry;
    return registry;
}

}  // namespace

bool AnyUserMatches(const std::set<SharedScreenCapturer*>& users, const SharedScreenCapturer* skip,
                    std::function<bool(const SharedScreenCapturer*)> predicate) {
    for (const SharedScreenCapturer* user : users) {
        if (user == skip) continue;
        if (predicate(user)) return true;
    }
    return false;
}

bool WantsCursor(const SharedScreenCapturer* user) { return user->WantsPointer(); }

SharedScreenCapturer::SharedScreenCapturer(std::shared_ptr<Shared> state, int monitorIndex)
    : shared(std::move(state)), monitor(monitorIndex) {}

std::unique_ptr<ScreenCapturer> SharedScreenCapturer::Open(int monitor, const CapturerFactory& factory) {
    std::lock_guard<std::mutex> registryLock(CapturerRegistryMutex);
    CapturerRegistryMap& registry = CapturerRegistry();
    auto found = registry.find(monitor);
    std::shared_ptr<Shared> state;
    if (found != registry.end()) {
        state = found->second;
    } else {
        state = std::make_shared<Shared>();
        state->capturer = factory(monitor);
        if (!state->capturer) return nullptr;
        registry.emplace(monitor, state);
    }
    // A new holder does not want the pointer, so the real capturer's pointer
    // setting stays right without telling it anything.
    std::unique_ptr<SharedScreenCapturer> handle(new SharedScreenCapturer(state, monitor));
    {
        std::lock_guard<std::mutex> stateLock(state->mutex);
        state->users.insert(handle.get());
    }
    return handle;
}

bool SharedScreenCapturer::Rebuild(int monitor, const CapturerFactory& factory) {
    std::lock_guard<std::mutex> registryLock(CapturerRegistryMutex);
    CapturerRegistryMap& registry = CapturerRegistry();
    auto found = registry.find(monitor);
    if (found == registry.end()) return false;
    std::unique_ptr<ScreenCapturer> replacement = factory(monitor);
    if (!replacement) return false;

    std::shared_ptr<Shared> state = found->second;
    {
        std::lock_guard<std::mutex> stateLock(state->mutex);
        std::swap(state->capturer, replacement);
        // An empty cache makes every holder's next frame count as changed.
        state->frame.reset();
        state->frameWidth = 0;
        state->frameHeight = 0;
        ++state->generation;
        state->capturer->SetShowCursor(AnyUserMatches(state->users, nullptr, WantsCursor));
    }
    // The old capturer goes outside the state's mutex, so that holders can
    // capture through the new one meanwhile.
    replacement.reset();
    return true;
}

SharedScreenCapturer::~SharedScreenCapturer() {
    {
        std::lock_guard<std::mutex> registryLock(CapturerRegistryMutex);
        std::unique_lock<std::mutex> stateLock(shared->mutex);
        shared->users.erase(this);
        if (!shared->users.empty()) {
            if (shared->capturer) shared->capturer->SetShowCursor(AnyUserMatches(shared->users, nullptr, WantsCursor));
        } else {
            stateLock.unlock();
            CapturerRegistryMap& registry = CapturerRegistry();
            auto found = registry.find(monitor);
            // After a reset for tests the key may be gone or hold another state.
            if (found != registry.end() && found->second == shared) registry.erase(found);
        }
    }
    frame.reset();
    shared.reset();
}

int SharedScreenCapturer::Left() {
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->capturer ? shared->capturer->Left() : 0;
}

int SharedScreenCapturer::Top() {
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->capturer ? shared->capturer->Top() : 0;
}

int SharedScreenCapturer::Width() {
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->capturer ? shared->capturer->Width() : 0;
}

int SharedScreenCapturer::Height() {
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->capturer ? shared->capturer->Height() : 0;
}

int SharedScreenCapturer::MonitorIndex() {
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->capturer ? shared->capturer->MonitorIndex() : -1;
}

bool SharedScreenCapturer::IsDesktopDuplication() {
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->capturer ? shared->capturer->IsDesktopDuplication() : false;
}

void SharedScreenCapturer::SetShowCursor(bool show) {
    // The flag is read by other holders under the state's mutex, so it is
    // written under it as well.
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (show == showCursor) return;
    showCursor = show;
    if (shared->capturer) shared->capturer->SetShowCursor(AnyUserMatches(shared->users, nullptr, WantsCursor));
}

bool SharedScreenCapturer::Capture(CapturedFrame& out) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (!shared->capturer) return false;
    CapturedFrame captured;
    if (!shared->capturer->Capture(captured)) return false;

    if (!captured.unchanged || !shared->frame) {
        // One copy per change, shared by every holder through reference
        // counts. Only the cache and this holder may own the old copy for it
        // to be overwritten; otherwise the old one goes before the new one
        // is made, so that a session holds one frame-sized copy, not two.
        const long owners = 1 + (frame == shared->frame ? 1 : 0);
        if (shared->frame && shared->frame.use_count() == owners) {
            shared->frame->assign(captured.pixels, captured.pixels + captured.size);
        } else {
            frame.reset();
            shared->frame.reset();
            shared->frame = std::make_shared<std::vector<uint8_t>>(captured.pixels, captured.pixels + captured.size);
        }
        shared->frameWidth = captured.width;
        shared->frameHeight = captured.height;
        ++shared->generation;
    }
    const bool unchanged = lastGeneration == static_cast<int64_t>(shared->generation);
    lastGeneration = static_cast<int64_t>(shared->generation);
    frame = shared->frame;

    out.width = shared->frameWidth;
    out.height = shared->frameHeight;
    out.pixels = frame->data();
    out.size = frame->size();
    out.unchanged = unchanged;
    return true;
}

void ResetCapturerRegistryForTests() {
    std::lock_guard<std::mutex> lock(CapturerRegistryMutex);
    CapturerRegistry().clear();
}

}  // namespace ksv::agent
