// Keeps this machine's text clipboard and the viewer's in step. Text from
// the viewer is handed to a writer thread with Post and goes onto the
// clipboard there with SetText; a watcher thread reads what is on the
// clipboard at its start and then polls it every 250 ms, handing each new
// text to a callback. Another program may hold the clipboard for as long as
// it likes (an owner that hangs makes every change wait for it), so neither
// the viewer's messages nor the session's start wait for it. Remembered
// texts stop the ping-pong: a text set for the viewer is not sent back when
// the watcher sees it, and a text already seen is not sent again. Carried by
// the platform's clipboard and clock (platform/clipboard.h,
// platform/clock.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace ksv::agent {

// The clipboard's text as UTF-8; absent when the clipboard cannot be opened
// (busy for 10 tries), holds no text or holds a text too large to read (then
// refusedBytes, when given, is set to its size or more).
std::optional<std::string> ReadClipboardText(size_t* refusedBytes = nullptr);

// Closes the clipboard when it goes out of scope after it was opened, on
// every path out, exceptions included.
class ClipboardCloser {
public:
    ClipboardCloser() = default;
    ~ClipboardCloser();
    ClipboardCloser(const ClipboardCloser&) = delete;
    ClipboardCloser& operator=(const ClipboardCloser&) = delete;
    // Opens the clipboard to read it, or to empty and set it, retrying while
    // it is busy; false when it stayed busy.
    bool Open() { return Take(false); }
    bool OpenToChange() { return Take(true); }

private:
    bool Take(bool toChange);

    bool opened = false;
};

class ClipboardSync {
public:
    ClipboardSync() = default;
    ~ClipboardSync();
    ClipboardSync(const ClipboardSync&) = delete;
    ClipboardSync& operator=(const ClipboardSync&) = delete;

    // Takes the callback and starts the writer and the watcher, which first
    // counts the text on the clipboard as seen. Does not wait for the
    // clipboard. Once per object.
    void Start(std::function<void(const std::string&)> onChange);
    // Hands a text from the viewer to the writer and returns at once. A text
    // that still waits when the next one comes is replaced by it: the
    // clipboard gets the latest text, and texts are placed in the order they
    // came. Texts posted before Start wait for it; after Stop they are
    // dropped.
    void Post(std::string utf8);
    // Puts the text on the clipboard and waits for that; true when it is
    // there.
    bool SetText(const std::string& utf8);
    // Lets the writer place a text that still waits for it (the viewer's
    // last), stops and joins the writer and the watcher, then hands the viewer's text, when it is still on the
    // clipboard, to what keeps it after the agent has ended; later calls do
    // nothing more.
    void Stop();

private:
    // A text from the viewer, numbered in the order SetText took them.
    struct ViewerText {
        uint64_t number;
        std::string text;
    };

    void WatchLoop();
    void WriteLoop();
    // Reads the clipboard and weighs its text against the viewer's texts and
    // the last one seen; the text when it is news for the viewer. At the
    // start its text is only remembered as seen.
    std::optional<std::string> ReadNews(bool atStart);
    // True when text is one of the viewer's that the clipboard may show; it
    // and every older one are then forgotten. Under the mutex.
    bool TakeViewerTextLocked(const std::string& text);
    // Forgets the viewer's texts that no read can return any more. Under the
    // mutex.
    void ForgetUnreachableLocked();

    std::function<void(const std::string&)> onChange;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> stopped{false};
    std::mutex mutex;
    // The viewer's texts that the watcher may still read back: the newest
    // one that reached the clipboard, the ones being set, and, while the
    // watcher reads, every one it may have been served. A single "last set"
    // text is not enough: the watcher can read one viewer text while SetText
    // already remembers the next one, and must still know the first.
    std::deque<ViewerText> viewerTexts;
    uint64_t lastNumber = 0;
    // The newest viewer text that SetText placed on the clipboard; 0 before.
    uint64_t placedNumber = 0;
    // While the watcher reads: placedNumber when its read began. No read can
    // return a viewer text older than that.
    std::optional<uint64_t> readingSince;
    std::optional<std::string> lastSeen;

    // The writer and the viewer's text that waits for it, under writerMutex
    // (never held together with mutex).
    std::thread writer;
    std::mutex writerMutex;
    std::condition_variable writerWake;
    std::optional<std::string> pending;
    bool writerStop = false;
};

}  // namespace ksv::agent
