#include "platform/sim/sim_clipboard.h"

namespace ksv::platform::sim {

bool SimClipboard::Open() {
    std::unique_lock<std::mutex> lock(mutex_);
    WaitWhileHeld(lock, false);
    if (!TakeLocked("open")) return false;
    heldToChange_ = false;
    return true;
}

bool SimClipboard::OpenToChange() {
    std::unique_lock<std::mutex> lock(mutex_);
    WaitWhileHeld(lock, true);
    if (!TakeLocked("open-change")) return false;
    heldToChange_ = true;
    return true;
}

bool SimClipboard::HeldLocked(bool toChange) const {
    return held_ && (toChange || *held_ == Held::Everything) && std::chrono::steady_clock::now() < heldUntil_;
}

void SimClipboard::WaitWhileHeld(std::unique_lock<std::mutex>& lock, bool toChange) {
    if (!HeldLocked(toChange)) return;
    ++waitingInHold_;
    changed_.notify_all();
    while (HeldLocked(toChange)) changed_.wait_until(lock, heldUntil_);
    --waitingInHold_;
}

void SimClipboard::HoldOpens(Held which, std::chrono::milliseconds holdFor) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = which;
    heldUntil_ = std::chrono::steady_clock::now() + holdFor;
}

void SimClipboard::ReleaseOpens() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_.reset();
    }
    changed_.notify_all();
}

bool SimClipboard::OpensHeld() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_ && std::chrono::steady_clock::now() < heldUntil_;
}

bool SimClipboard::WaitForHeldOpen() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] {
        return waitingInHold_ > 0 && held_ && std::chrono::steady_clock::now() < heldUntil_;
    });
}

bool SimClipboard::TakeLocked(const char* call) {
    const bool heldByOther = holder_.has_value() && *holder_ != std::this_thread::get_id();
    if (busy_ || busyOpens_ > 0 || heldByOther) {
        if (busyOpens_ > 0) --busyOpens_;
        calls_.push_back("open-busy");
        return false;
    }
    holder_ = std::this_thread::get_id();
    calls_.push_back(call);
    return true;
}

void SimClipboard::Close() {
    std::function<void()> afterRead;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!HeldByCallerLocked()) ++callsWhileClosed_;
        holder_.reset();
        heldToChange_ = false;
        calls_.push_back("close");
        if (readWhileOpen_) afterRead.swap(afterRead_);
        readWhileOpen_ = false;
    }
    if (afterRead) afterRead();
}

void SimClipboard::AfterNextReadCloses(std::function<void()> action) {
    std::lock_guard<std::mutex> lock(mutex_);
    afterRead_ = std::move(action);
}

ClipboardText SimClipboard::ReadText() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!HeldByCallerLocked()) ++callsWhileClosed_;
    calls_.push_back("read");
    readWhileOpen_ = true;
    if (!text_) return {std::nullopt, refusedBytes_};
    // Readers see the text up to its first NUL unit.
    return {text_->substr(0, text_->find(L'\0')), 0};
}

ClipboardKeep SimClipboard::KeepAfterExit() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("keep");
    ++keepCalls_;
    return keepResult_;
}

void SimClipboard::CopyTooLarge(size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.reset();
    refusedBytes_ = bytes;
    ++sequence_;
}

void SimClipboard::SetKeepResult(ClipboardKeep result) {
    std::lock_guard<std::mutex> lock(mutex_);
    keepResult_ = result;
}

int SimClipboard::KeepAfterExitCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return keepCalls_;
}

bool SimClipboard::Empty() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!HeldByCallerLocked()) ++callsWhileClosed_;
    calls_.push_back("empty");
    text_.reset();
    refusedBytes_ = 0;
    ++sequence_;
    return true;
}

bool SimClipboard::SetText(std::wstring_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!HeldByCallerLocked()) ++callsWhileClosed_;
    calls_.push_back("set");
    ++setTextCalls_;
    changed_.notify_all();
    if (setFails_ || !heldToChange_) return false;
    text_ = std::wstring(text);
    refusedBytes_ = 0;
    ++sequence_;
    return true;
}

uint32_t SimClipboard::SequenceNumber() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sequence_;
}

void SimClipboard::CopyText(std::wstring_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ = std::wstring(text);
    refusedBytes_ = 0;
    ++sequence_;
}

void SimClipboard::CopyNonText() {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.reset();
    refusedBytes_ = 0;
    ++sequence_;
}

void SimClipboard::BusyForOpens(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    busyOpens_ = count;
}

void SimClipboard::SetBusy(bool busy) {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_ = busy;
}

void SimClipboard::SetSetTextFails(bool fails) {
    std::lock_guard<std::mutex> lock(mutex_);
    setFails_ = fails;
}

std::optional<std::wstring> SimClipboard::Content() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

std::vector<std::string> SimClipboard::Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

int SimClipboard::SetTextCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return setTextCalls_;
}

bool SimClipboard::WaitForSetTextCalls(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this, count] { return setTextCalls_ >= count; });
}

int SimClipboard::CallsWhileClosed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return callsWhileClosed_;
}

bool SimClipboard::IsOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return holder_.has_value();
}

bool SimClipboard::HeldByCallerLocked() const {
    return holder_.has_value() && *holder_ == std::this_thread::get_id();
}

}  // namespace ksv::platform::sim
