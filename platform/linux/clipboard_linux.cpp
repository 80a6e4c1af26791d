// The clipboard on Linux: the CLIPBOARD selection. Two connections of this
// backend's own keep the threads apart:
// - the owner connection, with an unmapped window that owns the selection
//   while this program's text is on the clipboard, and an event thread that
//   answers other programs' requests (TARGETS and UTF8_STRING) and counts
//   XFIXES selection-owner events as the sequence number;
// - the reader connection, with a window that asks the current owner for its
//   text (XConvertSelection) and waits for the answer with a time-out,
//   following an incremental (INCR) transfer when the owner sends one.
// Opening is a claim within this process: X has no clipboard lock, so only
// this program's own threads can find it busy.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/clipboard.h"
#include "platform/linux/x11_connection.h"
#include "platform/text.h"

namespace ksv::platform {
namespace {

// How long a read waits for the owner's answer, and for each piece of an
// incremental transfer.
constexpr std::chrono::milliseconds kReadTimeout{1000};
// A reply larger than this is refused: the agent sends no text this big.
constexpr size_t kMaxIncomingBytes = 64u << 20;
// The event thread looks at its connection at least this often.
constexpr int kEventPollMs = 200;

struct Atoms {
    Atom clipboard = None;
    Atom targets = None;
    Atom utf8 = None;
    Atom incr = None;
    Atom transfer = None;

    void Intern(::Display* display) {
        clipboard = XInternAtom(display, "CLIPBOARD", False);
        targets = XInternAtom(display, "TARGETS", False);
        utf8 = XInternAtom(display, "UTF8_STRING", False);
        incr = XInternAtom(display, "INCR", False);
        transfer = XInternAtom(display, "KSV_CLIPBOARD_TRANSFER", False);
    }
};

bool WaitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, static_cast<int>(left.count())) > 0;
}

class LinuxClipboard final : public Clipboard {
public:
    bool Open() override {
        const std::thread::id self = std::this_thread::get_id();
        std::thread::id none;
        if (holder_.compare_exchange_strong(none, self)) return true;
        return none == self;
    }

    void Close() override {
        std::thread::id self = std::this_thread::get_id();
        holder_.compare_exchange_strong(self, std::thread::id());
    }

    std::optional<std::wstring> ReadText() override {
        if (!StartOwner()) return std::nullopt;
        std::optional<std::string> bytes = ReadFromOwner();
        if (!bytes) return std::nullopt;
        std::wstring units = Utf8ToUtf16(*bytes);
        return units.substr(0, units.find(L'\0'));
    }

    bool Empty() override { return TakeOwnership(std::nullopt); }

    bool SetText(std::wstring_view units) override {
        return TakeOwnership(Utf16ToUtf8(units.substr(0, units.find(L'\0'))));
    }

    uint32_t SequenceNumber() override {
        StartOwner();
        return sequence_.load();
    }

private:
    // Owner side ------------------------------------------------------------

    bool StartOwner() {
        std::lock_guard<std::mutex> lock(ownerMutex_);
        if (owner_) return true;
        // Tried again on every use, so that a server that comes up later is found.
        if (wake_[0] < 0 && pipe(wake_) != 0) return false;
        owner_ = x11::OpenConnection();
        int fixesEvent = 0, fixesError = 0;
        if (!owner_ || !XFixesQueryExtension(owner_, &fixesEvent, &fixesError)) {
            x11::CloseConnection(owner_);
            owner_ = nullptr;
            return false;
        }
        fixesEventBase_ = fixesEvent;
        ownerAtoms_.Intern(owner_);
        const ::Window root = DefaultRootWindow(owner_);
        window_ = XCreateSimpleWindow(owner_, root, -10, -10, 1, 1, 0, 0, 0);
        XFixesSelectSelectionInput(owner_, root, ownerAtoms_.clipboard,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
        XSync(owner_, False);
        std::thread([this] { EventLoop(); }).detach();
        return true;
    }

    bool TakeOwnership(std::optional<std::string> text) {
        if (!StartOwner()) return false;
        {
            std::lock_guard<std::mutex> lock(ownerMutex_);
            text_ = std::move(text);
            XSetSelectionOwner(owner_, ownerAtoms_.clipboard, window_, CurrentTime);
            owning_ = XGetSelectionOwner(owner_, ownerAtoms_.clipboard) == window_;
            if (!owning_) text_.reset();
        }
        Wake();
        return owning_;
    }

    void Wake() {
        const char byte = 1;
        (void)!write(wake_[1], &byte, 1);
    }

    void EventLoop() {
        const int fd = ConnectionNumber(owner_);
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(ownerMutex_);
                while (XPending(owner_) > 0) {
                    XEvent event;
                    XNextEvent(owner_, &event);
                    HandleOwnerEventLocked(event);
                }
            }
            pollfd entries[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(entries, 2, kEventPollMs) > 0 && (entries[1].revents & POLLIN)) {
                char drain[64];
                (void)!read(wake_[0], drain, sizeof drain);
            }
        }
    }

    void HandleOwnerEventLocked(const XEvent& event) {
        if (event.type == fixesEventBase_ + XFixesSelectionNotify) {
            sequence_.fetch_add(1);
            return;
        }
        if (event.type == SelectionClear && event.xselectionclear.window == window_) {
            // Another program's content replaced ours.
            owning_ = false;
            text_.reset();
            return;
        }
        if (event.type == SelectionRequest) Answer(event.xselectionrequest);
    }

    void Answer(const XSelectionRequestEvent& request) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = request.display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        // Old clients name no property: the target is the property then.
        const Atom property = request.property != None ? request.property : request.target;
        if (owning_ && request.selection == ownerAtoms_.clipboard) {
            if (request.target == ownerAtoms_.targets) {
                Atom offered[2] = {ownerAtoms_.targets, ownerAtoms_.utf8};
                XChangeProperty(owner_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(offered), text_ ? 2 : 1);
                reply.property = property;
            } else if (request.target == ownerAtoms_.utf8 && text_ && FitsOneRequest(text_->size())) {
                // The agent's texts are bounded well below one big request;
                // anything larger is refused rather than cut.
                XChangeProperty(owner_, request.requestor, property, ownerAtoms_.utf8, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(text_->data()),
                                static_cast<int>(text_->size()));
                reply.property = property;
            }
        }
        // A requestor that has gone away makes these fail; the connection's
        // error handler drops such errors.
        XSendEvent(owner_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(owner_);
    }

    bool FitsOneRequest(size_t bytes) const {
        long maxUnits = XExtendedMaxRequestSize(owner_);
        if (maxUnits == 0) maxUnits = XMaxRequestSize(owner_);
        const size_t limit = static_cast<size_t>(maxUnits) * 4;
        return limit > 1024 && bytes <= limit - 1024 && bytes <= static_cast<size_t>(INT_MAX);
    }

    // Reader side -----------------------------------------------------------

    bool StartReaderLocked() {
        if (reader_) return true;
        reader_ = x11::OpenConnection();
        if (!reader_) return false;
        readerAtoms_.Intern(reader_);
        requestor_ = XCreateSimpleWindow(reader_, DefaultRootWindow(reader_), -10, -10, 1, 1, 0, 0, 0);
        XSelectInput(reader_, requestor_, PropertyChangeMask);
        XSync(reader_, False);
        return true;
    }

    std::optional<std::string> ReadFromOwner() {
        std::lock_guard<std::mutex> lock(readerMutex_);
        if (!StartReaderLocked()) return std::nullopt;
        const ::Window owner = XGetSelectionOwner(reader_, readerAtoms_.clipboard);
        if (owner == None) return std::nullopt;
        if (owner == window_) {
            // The server says the text is ours: no need to ask ourselves.
            std::lock_guard<std::mutex> ownerLock(ownerMutex_);
            return text_;
        }
        DropStaleEventsLocked();
        XDeleteProperty(reader_, requestor_, readerAtoms_.transfer);
        XConvertSelection(reader_, readerAtoms_.clipboard, readerAtoms_.utf8, readerAtoms_.transfer, requestor_,
                          CurrentTime);
        XFlush(reader_);

        XEvent event;
        if (!WaitEventLocked(SelectionNotify, event)) return std::nullopt;
        if (event.xselection.property == None) return std::nullopt;

        Atom type = None;
        std::string bytes;
        if (!TakePropertyLocked(type, bytes)) return std::nullopt;
        if (type == readerAtoms_.incr) return ReadIncrementalLocked();
        if (type != readerAtoms_.utf8) return std::nullopt;
        return bytes;
    }

    // The owner sends the text in pieces, each after the previous one was
    // taken (deleted); an empty piece ends it.
    std::optional<std::string> ReadIncrementalLocked() {
        std::string text;
        // Notifications from before the deletion of the announcement (the
        // announcement's own, for one) carry no piece.
        bool announcementTaken = false;
        for (;;) {
            XEvent event;
            if (!WaitEventLocked(PropertyNotify, event)) return std::nullopt;
            if (event.xproperty.atom != readerAtoms_.transfer) continue;
            if (!announcementTaken) {
                announcementTaken = event.xproperty.state == PropertyDelete;
                continue;
            }
            if (event.xproperty.state != PropertyNewValue) continue;
            Atom type = None;
            std::string piece;
            if (!TakePropertyLocked(type, piece)) return std::nullopt;
            if (type == None) continue;
            if (piece.empty()) break;
            if (text.size() + piece.size() > kMaxIncomingBytes) return std::nullopt;
            text += piece;
        }
        return text;
    }

    // Reads and deletes the transfer property (the deletion is what an
    // incremental owner waits for).
    bool TakePropertyLocked(Atom& type, std::string& bytes) {
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(reader_, requestor_, readerAtoms_.transfer, 0, static_cast<long>(kMaxIncomingBytes / 4),
                               True, AnyPropertyType, &type, &format, &count, &after, &data) != Success) {
            return false;
        }
        const bool whole = after == 0;
        if (data && format == 8 && whole) bytes.assign(reinterpret_cast<const char*>(data), count);
        if (data) XFree(data);
        return whole;
    }

    bool WaitEventLocked(int type, XEvent& event) {
        const auto deadline = std::chrono::steady_clock::now() + kReadTimeout;
        for (;;) {
            XPending(reader_);
            if (XCheckTypedWindowEvent(reader_, requestor_, type, &event)) return true;
            if (!WaitReadable(ConnectionNumber(reader_), deadline)) return false;
        }
    }

    // Answers to reads that timed out must not pass for the next one's.
    void DropStaleEventsLocked() {
        XEvent event;
        XPending(reader_);
        while (XCheckWindowEvent(reader_, requestor_, PropertyChangeMask, &event) ||
               XCheckTypedWindowEvent(reader_, requestor_, SelectionNotify, &event)) {
        }
    }

    std::atomic<std::thread::id> holder_{};
    std::atomic<uint32_t> sequence_{1};

    std::mutex ownerMutex_;
    ::Display* owner_ = nullptr;
    int fixesEventBase_ = 0;
    Atoms ownerAtoms_;
    ::Window window_ = None;
    int wake_[2] = {-1, -1};
    bool owning_ = false;
    std::optional<std::string> text_;

    std::mutex readerMutex_;
    ::Display* reader_ = nullptr;
    Atoms readerAtoms_;
    ::Window requestor_ = None;
};

LinuxClipboard& MachineClipboard() {
    // Never destroyed: its event thread runs until the process ends.
    static LinuxClipboard* clipboard = new LinuxClipboard;
    return *clipboard;
}

std::atomic<Clipboard*> installedClipboard{nullptr};

}  // namespace

Clipboard& GetClipboard() {
    Clipboard* clipboard = installedClipboard.load(std::memory_order_acquire);
    return clipboard ? *clipboard : MachineClipboard();
}

void InstallClipboard(Clipboard* clipboard) { installedClipboard.store(clipboard, std::memory_order_release); }

}  // namespace ksv::platform
