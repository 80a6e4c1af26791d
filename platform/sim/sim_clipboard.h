// A simulated clipboard for tests: text or another format put there by
// "another program", a holder that keeps it busy for a number of opens or
// for good, refusals of SetText, and a record of every call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clipboard.h"

namespace ksv::platform::sim {

class SimClipboard final : public Clipboard {
public:
    bool Open() override;
    // As on Windows, text can be set only by a holder that took the
    // clipboard to change it: one that only opened it to read empties it
    // into nobody's hands, and its SetText is refused.
    bool OpenToChange() override;
    void Close() override;
    ClipboardText ReadText() override;
    bool Empty() override;
    bool SetText(std::wstring_view text) override;
    uint32_t SequenceNumber() override;
    ClipboardKeep KeepAfterExit() override;

    // Another program copies text (UTF-16 units, as given) or something that
    // is not text; either changes the sequence number.
    void CopyText(std::wstring_view text);
    void CopyNonText();
    // Another program copies a text too large to read, of this many bytes.
    void CopyTooLarge(size_t bytes);
    // What KeepAfterExit reports (NotOurs unless set), and how often it was called.
    void SetKeepResult(ClipboardKeep result);
    int KeepAfterExitCalls() const;
    // The next count opens fail, as if another program held the clipboard.
    void BusyForOpens(int count);
    // Every open fails until called with false.
    void SetBusy(bool busy);
    void SetSetTextFails(bool fails);
    // From now on opens wait, without taking the clipboard, until
    // ReleaseOpens or for at most holdFor: as while its owner has hung.
    // Either only the opens to change it, or every open.
    enum class Held { Changes, Everything };
    void HoldOpens(Held which, std::chrono::milliseconds holdFor);
    void ReleaseOpens();
    // True while the hold is in force (not released, not run out).
    bool OpensHeld() const;
    // Waits (real time) until some thread waits in a held open; false after
    // a few seconds.
    bool WaitForHeldOpen();
    // Runs action once, on the thread that closes the clipboard after its
    // next read, as soon as the clipboard is closed: what happens between a
    // reader's read and its next step.
    void AfterNextReadCloses(std::function<void()> action);

    // The clipboard's content: absent when it holds no text.
    std::optional<std::wstring> Content() const;
    // Calls in order: "open", "open-change", "open-busy", "close", "read",
    // "empty", "set".
    std::vector<std::string> Calls() const;
    int SetTextCalls() const;
    // Waits (real time) until SetText was called count times; false after a
    // few seconds.
    bool WaitForSetTextCalls(int count);
    // Operations made while the calling thread did not hold the clipboard open.
    int CallsWhileClosed() const;
    bool IsOpen() const;

private:
    bool HeldByCallerLocked() const;
    bool TakeLocked(const char* call);
    // Waits while the hold covers this open.
    void WaitWhileHeld(std::unique_lock<std::mutex>& lock, bool toChange);
    bool HeldLocked(bool toChange) const;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Held> held_;
    std::chrono::steady_clock::time_point heldUntil_;
    int waitingInHold_ = 0;
    std::optional<std::wstring> text_;
    uint32_t sequence_ = 7;
    int busyOpens_ = 0;
    bool busy_ = false;
    bool setFails_ = false;
    std::optional<std::thread::id> holder_;
    bool heldToChange_ = false;
    std::vector<std::string> calls_;
    int setTextCalls_ = 0;
    int callsWhileClosed_ = 0;
    size_t refusedBytes_ = 0;
    ClipboardKeep keepResult_ = ClipboardKeep::NotOurs;
    std::function<void()> afterRead_;
    bool readWhileOpen_ = false;
    int keepCalls_ = 0;
};

class ScopedSimClipboard {
public:
    ScopedSimClipboard() { InstallClipboard(&clipboard_); }
    ~ScopedSimClipboard() { InstallClipboard(nullptr); }
    ScopedSimClipboard(const ScopedSimClipboard&) = delete;
    ScopedSimClipboard& operator=(const ScopedSimClipboard&) = delete;
    SimClipboard& operator*() { return clipboard_; }
    SimClipboard* operator->() { return &clipboard_; }

private:
    SimClipboard clipboard_;
};

}  // namespace ksv::platform::sim
