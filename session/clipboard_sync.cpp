#include "session/clipboard_sync.h"

#include <algorithm>
#include <chrono>

#include "capture/desktop_attachment.h"
#include "common/logger.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace ksv::agent {
namespace {

// Another program holding the clipboard is given up on after about 200 ms.
constexpr int kOpenTries = 10;
constexpr std::chrono::milliseconds kOpenRetryPause{20};
constexpr std::chrono::milliseconds kPollInterval{250};

}  // namespace

ClipboardCloser::~ClipboardCloser() {
    if (opened) platform::GetClipboard().Close();
}

bool ClipboardCloser::Take(bool toChange) {
    platform::Clipboard& clipboard = platform::GetClipboard();
    for (int attempt = 0; attempt < kOpenTries; ++attempt) {
        if (toChange ? clipboard.OpenToChange() : clipboard.Open()) {
            opened = true;
            return true;
        }
        // Also after the last try, so that a busy clipboard always costs the same.
        platform::SleepFor(kOpenRetryPause);
    }
    return false;
}

std::optional<std::string> ReadClipboardText(size_t* refusedBytes) {
    ClipboardCloser closer;
    if (!closer.Open()) return std::nullopt;
    const platform::ClipboardText read = platform::GetClipboard().ReadText();
    if (refusedBytes) *refusedBytes = read.refusedBytes;
    if (!read.text) return std::nullopt;
    // The clipboard's text ends at its first NUL unit.
    const std::wstring& units = *read.text;
    return platform::Utf16ToUtf8(std::wstring_view(units).substr(0, units.find(L'\0')));
}

ClipboardSync::~ClipboardSync() { Stop(); }

void ClipboardSync::Start(std::function<void(const std::string&)> callback) {
    onChange = std::move(callback);
    writer = std::thread([this] { WriteLoop(); });
    thread = std::thread([this] { WatchLoop(); });
}

void ClipboardSync::Post(std::string utf8) {
    {
        std::lock_guard<std::mutex> lock(writerMutex);
        if (writerStop) return;
        pending = std::move(utf8);
    }
    writerWake.notify_one();
}

void ClipboardSync::WriteLoop() {
    std::unique_lock<std::mutex> lock(writerMutex);
    for (;;) {
        writerWake.wait(lock, [this] { return pending.has_value() || writerStop; });
        // The last text the viewer sent is placed even when the session is
        // ending: the viewer may have left right after sending it, and the
        // hand-over to a clipboard manager that follows keeps it.
        if (!pending) break;
        const std::string text = std::move(*pending);
        pending.reset();
        lock.unlock();
        // Nothing is reported: a text that cannot be placed is dropped.
        (void)SetText(text);
        lock.lock();
    }
}

bool ClipboardSync::SetText(const std::string& utf8) {
    const std::wstring units = platform::Utf8ToUtf16(utf8);
    uint64_t number = 0;
    {
        // Known before the clipboard changes, so the watcher can never see
        // the change without recognising it.
        std::lock_guard<std::mutex> lock(mutex);
        number = ++lastNumber;
        viewerTexts.push_back({number, utf8});
    }
    const auto settle = [this, number](bool placed) {
        std::lock_guard<std::mutex> lock(mutex);
        if (placed) {
            placedNumber = number;
        } else {
            std::erase_if(viewerTexts, [number](const ViewerText& entry) { return entry.number == number; });
        }
        ForgetUnreachableLocked();
        return placed;
    };
    ClipboardCloser closer;
    if (!closer.OpenToChange()) return settle(false);
    platform::Clipboard& clipboard = platform::GetClipboard();
    (void)clipboard.Empty();
    return settle(clipboard.SetText(units));
}

bool ClipboardSync::TakeViewerTextLocked(const std::string& text) {
    // The oldest match: a newer equal text may still be on its way, and
    // then shows up as a change of its own.
    const auto match = std::find_if(viewerTexts.begin(), viewerTexts.end(),
                                    [&text](const ViewerText& entry) { return entry.text == text; });
    if (match == viewerTexts.end()) return false;
    // The clipboard has moved past the older ones.
    viewerTexts.erase(viewerTexts.begin(), match + 1);
    return true;
}

void ClipboardSync::ForgetUnreachableLocked() {
    // What the clipboard held when the current read began (or holds now,
    // between reads) or anything set later is reachable; older texts were
    // replaced before any read that is still to come could see them. The
    // newest placed text stays until the clipboard shows it once, even
    // when another program's text covers it meanwhile.
    const uint64_t oldestReachable = readingSince.value_or(placedNumber);
    std::erase_if(viewerTexts,
                  [oldestReachable](const ViewerText& entry) { return entry.number < oldestReachable; });
}

void ClipboardSync::Stop() {
    {
        std::lock_guard<std::mutex> lock(writerMutex);
        writerStop = true;
    }
    writerWake.notify_all();
    stop.store(true);
    if (writer.joinable()) writer.join();
    if (thread.joinable()) thread.join();
    if (stopped.exchange(true)) return;
    // Where the clipboard belongs to the program that put the text there,
    // the viewer's text would go with the agent.
    Logger& log = Logger::Instance();
    switch (platform::GetClipboard().KeepAfterExit()) {
        case platform::ClipboardKeep::NotOurs:
            break;
        case platform::ClipboardKeep::Kept:
            log.Info("[clipboard] the viewer's text stays on the clipboard after the agent");
            break;
        case platform::ClipboardKeep::NoKeeper:
            log.Info("[clipboard] no clipboard manager runs: the viewer's text leaves the clipboard with the agent");
            break;
        case platform::ClipboardKeep::Failed:
            // All that is known: no answer within the wait, or a refusal.
            // Some managers copy the text and never answer at all.
            log.Warn("[clipboard] the clipboard manager did not confirm that it saved the viewer's text");
            break;
    }
}

std::optional<std::string> ClipboardSync::ReadNews(bool atStart) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        readingSince = placedNumber;
        ForgetUnreachableLocked();
    }
    size_t refusedBytes = 0;
    std::optional<std::string> text = ReadClipboardText(&refusedBytes);
    bool news = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        readingSince.reset();
        if (atStart) {
            // What is on the clipboard already is not news to the viewer,
            // even when the writer has just placed one of its texts there.
            if (text) (void)TakeViewerTextLocked(*text);
            lastSeen = text;
        } else if (text) {
            if (TakeViewerTextLocked(*text)) {
                // One of the viewer's own texts has arrived.
                lastSeen = *text;
            } else if (!lastSeen || *lastSeen != *text) {
                // Not a copy of the last text again: news for the viewer.
                lastSeen = *text;
                news = true;
            }
        }
        ForgetUnreachableLocked();
    }
    if (!atStart && !text && refusedBytes > 0) {
        Logger::Instance().Warn(
            "[clipboard] a local text of %zu bytes or more is too large to send (at most %zu bytes); not sent",
            refusedBytes, platform::kMaxClipboardTextBytes);
    }
    return news ? text : std::nullopt;
}

void ClipboardSync::WatchLoop() {
    // Once: the watcher follows the desktop it found at its start.
    (void)AttachToInputDesktop();
    platform::Clipboard& clipboard = platform::GetClipboard();
    // Taken before the first read, so that a change made during it is
    // looked at in the first pass.
    uint32_t seq = clipboard.SequenceNumber();
    (void)ReadNews(true);
    while (!stop.load()) {
        platform::SleepFor(kPollInterval);
        if (stop.load()) break;
        const uint32_t current = clipboard.SequenceNumber();
        if (current == seq) continue;
        seq = current;
        // A change that cannot be read now (busy, or no text) is not looked
        // at again.
        const std::optional<std::string> news = ReadNews(false);
        if (news && onChange) onChange(*news);
    }
    DetachFromInputDesktop();
}

}  // namespace ksv::agent
