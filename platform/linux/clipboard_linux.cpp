// The clipboard on Linux: the CLIPBOARD selection. Two connections of this
// backend's own keep the threads apart:
// - the owner connection, with an unmapped window that owns the selection
//   while this program's text is on the clipboard, and an event thread that
//   answers other programs' requests for the text targets X programs use
//   (UTF8_STRING, STRING as Latin-1 when the text allows, TEXT, text/plain
//   and text/plain;charset=utf-8, with TARGETS, TIMESTAMP and MULTIPLE) and
//   counts XFIXES selection-owner events as the sequence number; at the end it
//   hands the text to a clipboard manager (the freedesktop SAVE_TARGETS
//   convention), since an X selection dies with its owner;
// - the reader connection, with a window that asks the current owner for its
//   text (XConvertSelection, UTF8_STRING first, else the best target the
//   owner lists) and waits for the answer with a time-out, following an
//   incremental (INCR) transfer when the owner sends one. What it reads is
//   bounded by kMaxClipboardTextBytes.
// Opening is a claim within this process: X has no clipboard lock, so only
// this program's own threads can find it busy.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clipboard.h"
#include "platform/linux/x11_connection.h"
#include "platform/machine_services.h"
#include "platform/text.h"

namespace ksv::platform {
namespace {

// How long a read waits for the owner's answer, and for each piece of an
// incremental transfer.
constexpr std::chrono::milliseconds kReadTimeout{1000};
// The event thread looks at its connection at least this often.
constexpr int kEventPollMs = 200;
// How long an open waits for another thread of this process to close the
// clipboard; past it the open reports the clipboard busy.
constexpr std::chrono::milliseconds kInProcessHoldWait{1000};
// How long a clipboard manager may take to save the text: short enough
// that the whole end of a run stays within its bound with time to spare.
constexpr std::chrono::seconds kKeepTimeout{1};

struct Atoms {
    Atom clipboard = None;
    Atom targets = None;
    Atom timestamp = None;
    Atom multiple = None;
    Atom utf8 = None;
    Atom text = None;
    Atom textPlain = None;
    Atom textPlainUtf8 = None;
    Atom incr = None;
    Atom transfer = None;
    Atom clipboardManager = None;
    Atom saveTargets = None;
    Atom saveList = None;
    Atom stamp = None;

    void Intern(::Display* display) {
        clipboard = XInternAtom(display, "CLIPBOARD", False);
        targets = XInternAtom(display, "TARGETS", False);
        timestamp = XInternAtom(display, "TIMESTAMP", False);
        multiple = XInternAtom(display, "MULTIPLE", False);
        utf8 = XInternAtom(display, "UTF8_STRING", False);
        text = XInternAtom(display, "TEXT", False);
        textPlain = XInternAtom(display, "text/plain", False);
        textPlainUtf8 = XInternAtom(display, "text/plain;charset=utf-8", False);
        incr = XInternAtom(display, "INCR", False);
        transfer = XInternAtom(display, "KSV_CLIPBOARD_TRANSFER", False);
        clipboardManager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
        saveTargets = XInternAtom(display, "SAVE_TARGETS", False);
        saveList = XInternAtom(display, "KSV_SAVE_TARGETS", False);
        stamp = XInternAtom(display, "KSV_TIMESTAMP", False);
    }
};

// The text as Latin-1 (the STRING target), when every character is in it.
std::optional<std::string> Latin1Of(const std::string& utf8) {
    const std::wstring units = Utf8ToUtf16(utf8);
    std::string latin1;
    latin1.reserve(units.size());
    for (wchar_t unit : units) {
        if (static_cast<uint32_t>(unit) > 0xFF) return std::nullopt;
        latin1.push_back(static_cast<char>(unit));
    }
    return latin1;
}

std::string Utf8OfLatin1(const std::string& latin1) {
    std::string utf8;
    utf8.reserve(latin1.size());
    for (unsigned char c : latin1) AppendUtf8(utf8, c);
    return utf8;
}

// What the reader got for one target.
struct Converted {
    bool replied = false;   // the owner answered in time, with the target or a refusal
    bool answered = false;  // the owner gave the target
    Atom type = None;
    int format = 0;
    std::string bytes;       // format 32 items as longs, as Xlib hands them over
    size_t refusedBytes = 0; // too large: at least this many bytes
};

// The text of a reply in one of the text types; absent for other types.
struct ReadResult {
    std::optional<std::string> utf8;
    size_t refusedBytes = 0;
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
        std::unique_lock<std::mutex> lock(holderMutex_);
        // No other program can hold an X selection open: a holder is one of
        // this process's own threads (the watcher reading, the writer placing
        // a viewer's text), and its hold is short. Waiting for it beats
        // reporting a busy clipboard, whose change would then be skipped
        // for good: a local copy that races the viewer's texts would never
        // reach the viewer.
        holderFree_.wait_for(lock, kInProcessHoldWait,
                             [this, self] { return holder_ == std::thread::id() || holder_ == self; });
        if (holder_ == std::thread::id()) holder_ = self;
        return holder_ == self;
    }

    // The selection's owner is this process's own window whichever way the
    // clipboard was taken.
    bool OpenToChange() override { return Open(); }

    void Close() override {
        {
            std::lock_guard<std::mutex> lock(holderMutex_);
            if (holder_ != std::this_thread::get_id()) return;
            holder_ = std::thread::id();
        }
        holderFree_.notify_all();
    }

    ClipboardText ReadText() override {
        if (!StartOwner()) return {};
        ReadResult read = ReadFromOwner();
        if (!read.utf8) return {std::nullopt, read.refusedBytes};
        std::wstring units = Utf8ToUtf16(*read.utf8);
        read.utf8.reset();
        units.resize(std::min(units.size(), units.find(L'\0')));
        return {std::move(units), 0};
    }

    bool Empty() override { return TakeOwnership(std::nullopt); }

    bool SetText(std::wstring_view units) override {
        return TakeOwnership(Utf16ToUtf8(units.substr(0, units.find(L'\0'))));
    }

    uint32_t SequenceNumber() override {
        StartOwner();
        return sequence_.load();
    }

    ClipboardKeep KeepAfterExit() override {
        if (!StartOwner()) return ClipboardKeep::NotOurs;
        std::unique_lock<std::mutex> lock(ownerMutex_);
        if (x11::ConnectionLost(owner_) || !owning_ || !text_) return ClipboardKeep::NotOurs;
        if (XGetSelectionOwner(owner_, ownerAtoms_.clipboardManager) == None) return ClipboardKeep::NoKeeper;
        // The targets to keep: the text in its richest form, and as Latin-1
        // for programs that read only that.
        std::vector<Atom> keep = {ownerAtoms_.utf8};
        if (Latin1Of(*text_)) keep.push_back(XA_STRING);
        XChangeProperty(owner_, window_, ownerAtoms_.saveList, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(keep.data()), static_cast<int>(keep.size()));
        keepAnswer_.reset();
        XConvertSelection(owner_, ownerAtoms_.clipboardManager, ownerAtoms_.saveTargets, ownerAtoms_.saveList, window_,
                          ownedSince_);
        XFlush(owner_);
        Wake();
        // The event thread answers the manager's requests meanwhile.
        if (!keepCv_.wait_for(lock, kKeepTimeout, [this] { return keepAnswer_.has_value(); })) {
            return ClipboardKeep::Failed;
        }
        return *keepAnswer_ ? ClipboardKeep::Kept : ClipboardKeep::Failed;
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
        // For the server time at which the selection is taken.
        XSelectInput(owner_, window_, PropertyChangeMask);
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
            if (x11::ConnectionLost(owner_)) return false;
            text_ = std::move(text);
            ownedSince_ = ServerTimeLocked();
            XSetSelectionOwner(owner_, ownerAtoms_.clipboard, window_, ownedSince_);
            owning_ = XGetSelectionOwner(owner_, ownerAtoms_.clipboard) == window_;
            if (!owning_) text_.reset();
        }
        Wake();
        return owning_;
    }

    // The server's time now, as the change of a property of the window
    // reports it; CurrentTime when the notice does not come.
    Time ServerTimeLocked() {
        XChangeProperty(owner_, window_, ownerAtoms_.stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XFlush(owner_);
        const auto deadline = std::chrono::steady_clock::now() + kReadTimeout;
        XEvent event;
        for (;;) {
            XPending(owner_);
            while (XCheckTypedWindowEvent(owner_, window_, PropertyNotify, &event)) {
                if (event.xproperty.atom == ownerAtoms_.stamp) return event.xproperty.time;
            }
            if (!WaitReadable(ConnectionNumber(owner_), deadline)) return CurrentTime;
        }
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
                // The server went away: nothing more to answer.
                if (x11::ConnectionLost(owner_)) return;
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
        if (event.type == SelectionClear && event.xselectionclear.window == window_ &&
            event.xselectionclear.selection == ownerAtoms_.clipboard && LostLocked(event.xselectionclear.time)) {
            // Another program's content replaced ours.
            owning_ = false;
            text_.reset();
            return;
        }
        if (event.type == SelectionRequest) Answer(event.xselectionrequest);
        if (event.type == SelectionNotify && event.xselection.selection == ownerAtoms_.clipboardManager) {
            // The manager's answer to SAVE_TARGETS: a property means saved.
            keepAnswer_ = event.xselection.property != None;
            keepCv_.notify_all();
        }
    }

    // Whether a notice that another program took the clipboard, at
    // clearTime, still holds. It may be older than this program's latest
    // taking: another program took it, then the viewer's next text took it
    // back before the notice was handled. Acting on such a notice would
    // leave the server naming our window as the owner while we refuse every
    // request, even TARGETS. A notice from before our taking is stale, one
    // from after it holds; one from the same millisecond may be either (X
    // times have that grain), so then the server says who owns it now.
    // Nothing here can take the clipboard meanwhile: that too runs under the
    // owner mutex.
    bool LostLocked(Time clearTime) {
        if (clearTime != CurrentTime && ownedSince_ != CurrentTime) {
            // Server times are 32-bit milliseconds that wrap around.
            const auto later =
                static_cast<int32_t>(static_cast<uint32_t>(clearTime) - static_cast<uint32_t>(ownedSince_));
            if (later != 0) return later > 0;
        }
        return XGetSelectionOwner(owner_, ownerAtoms_.clipboard) != window_;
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
            const bool answered = request.target == ownerAtoms_.multiple && request.property != None
                                      ? AnswerMultiple(request.requestor, property)
                                      : AnswerTarget(request.requestor, property, request.target);
            if (answered) reply.property = property;
        }
        // A requestor that has gone away makes these fail; the connection's
        // error handler drops such errors.
        XSendEvent(owner_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(owner_);
    }

    // Several targets in one request, as clipboard managers ask: the property
    // holds pairs of target and property; a pair whose target is refused
    // gets None as its property.
    bool AnswerMultiple(::Window requestor, Atom property) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(owner_, requestor, property, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                               &after, &data) != Success) {
            return false;
        }
        std::vector<Atom> pairs;
        if (data && format == 32) {
            const long* items = reinterpret_cast<const long*>(data);
            pairs.assign(items, items + count - count % 2);
        }
        if (data) XFree(data);
        if (pairs.empty()) return false;
        for (size_t i = 0; i < pairs.size(); i += 2) {
            if (pairs[i + 1] == None || !AnswerTarget(requestor, pairs[i + 1], pairs[i])) pairs[i + 1] = None;
        }
        XChangeProperty(owner_, requestor, property, type, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
        return true;
    }

    // Puts the target on the requestor's property; false when it is not offered.
    bool AnswerTarget(::Window requestor, Atom property, Atom target) {
        const Atoms& atoms = ownerAtoms_;
        if (target == atoms.targets) {
            std::vector<Atom> offered = {atoms.targets, atoms.timestamp, atoms.multiple};
            if (text_) {
                offered.insert(offered.end(), {atoms.utf8, atoms.textPlainUtf8, atoms.textPlain, atoms.text});
                if (Latin1Of(*text_)) offered.push_back(XA_STRING);
            }
            XChangeProperty(owner_, requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(offered.data()), static_cast<int>(offered.size()));
            return true;
        }
        if (target == atoms.timestamp) {
            long time = static_cast<long>(ownedSince_);
            XChangeProperty(owner_, requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&time), 1);
            return true;
        }
        if (!text_) return false;
        std::optional<std::string> latin1;
        const std::string* bytes = &*text_;
        Atom type = target;
        if (target == atoms.utf8 || target == atoms.text) {
            // TEXT leaves the encoding to the owner.
            type = atoms.utf8;
        } else if (target == XA_STRING) {
            latin1 = Latin1Of(*text_);
            if (!latin1) return false;
            bytes = &*latin1;
        } else if (target != atoms.textPlain && target != atoms.textPlainUtf8) {
            // Formats it does not hold are refused, not faked.
            return false;
        }
        // The agent's texts are bounded well below one big request; anything
        // larger is refused rather than cut.
        if (!FitsOneRequest(bytes->size())) return false;
        XChangeProperty(owner_, requestor, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes->data()), static_cast<int>(bytes->size()));
        return true;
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

    ReadResult ReadFromOwner() {
        std::lock_guard<std::mutex> lock(readerMutex_);
        if (!StartReaderLocked() || x11::ConnectionLost(reader_)) return {};
        const ::Window owner = XGetSelectionOwner(reader_, readerAtoms_.clipboard);
        if (owner == None) return {};
        if (owner == window_) {
            // The server says the text is ours: no need to ask ourselves.
            std::lock_guard<std::mutex> ownerLock(ownerMutex_);
            return {text_, 0};
        }
        const Atoms& atoms = readerAtoms_;
        Converted got = ConvertLocked(atoms.utf8);
        if (got.replied && !got.answered && got.refusedBytes == 0) {
            // An owner without UTF8_STRING: the best text target it lists.
            const Converted listed = ConvertLocked(atoms.targets);
            const std::vector<Atom> offered = AtomsOf(listed);
            for (Atom target : {atoms.textPlainUtf8, XA_STRING, atoms.text, atoms.textPlain}) {
                // An owner that lists nothing may still know STRING.
                const bool offers = std::find(offered.begin(), offered.end(), target) != offered.end();
                if (!offers && !(offered.empty() && target == XA_STRING)) continue;
                got = ConvertLocked(target);
                if (got.answered || got.refusedBytes > 0) break;
            }
        }
        if (got.refusedBytes > 0) return {std::nullopt, got.refusedBytes};
        if (!got.answered || got.format != 8) return {};
        if (got.type == XA_STRING) return {Utf8OfLatin1(got.bytes), 0};
        if (got.type == atoms.utf8 || got.type == atoms.textPlainUtf8 || got.type == atoms.textPlain) {
            return {std::move(got.bytes), 0};
        }
        return {};
    }

    static std::vector<Atom> AtomsOf(const Converted& listed) {
        std::vector<Atom> atoms;
        if (!listed.answered || listed.format != 32) return atoms;
        const size_t count = listed.bytes.size() / sizeof(long);
        for (size_t i = 0; i < count; ++i) {
            long value = 0;
            std::memcpy(&value, listed.bytes.data() + i * sizeof(long), sizeof(long));
            atoms.push_back(static_cast<Atom>(value));
        }
        return atoms;
    }

    // Asks the owner for one target and reads its answer, whole or in pieces.
    Converted ConvertLocked(Atom target) {
        DropStaleEventsLocked();
        XDeleteProperty(reader_, requestor_, readerAtoms_.transfer);
        XConvertSelection(reader_, readerAtoms_.clipboard, target, readerAtoms_.transfer, requestor_, CurrentTime);
        XFlush(reader_);

        Converted got;
        XEvent event;
        if (!WaitEventLocked(SelectionNotify, event)) return got;
        got.replied = true;
        if (event.xselection.property == None) return got;
        if (!TakePropertyLocked(got, kMaxClipboardTextBytes)) return got;
        if (got.type == readerAtoms_.incr) return ReadIncrementalLocked(got);
        got.answered = got.refusedBytes == 0;
        return got;
    }

    // The owner sends the text in pieces, each after the previous one was
    // taken (deleted); an empty piece ends it. The announcement holds a
    // lower bound of the size.
    Converted ReadIncrementalLocked(const Converted& announcement) {
        Converted text;
        long announced = 0;
        if (announcement.format == 32 && announcement.bytes.size() >= sizeof(long)) {
            std::memcpy(&announced, announcement.bytes.data(), sizeof(long));
        }
        if (announced > 0 && static_cast<size_t>(announced) > kMaxClipboardTextBytes) {
            // Not taken further: the owner gives up on its own.
            text.refusedBytes = static_cast<size_t>(announced);
            return text;
        }
        // Notifications from before the deletion of the announcement (the
        // announcement's own, for one) carry no piece.
        bool announcementTaken = false;
        for (;;) {
            XEvent event;
            if (!WaitEventLocked(PropertyNotify, event)) return Converted{};
            if (event.xproperty.atom != readerAtoms_.transfer) continue;
            if (!announcementTaken) {
                announcementTaken = event.xproperty.state == PropertyDelete;
                continue;
            }
            if (event.xproperty.state != PropertyNewValue) continue;
            Converted piece;
            if (!TakePropertyLocked(piece, kMaxClipboardTextBytes - text.bytes.size())) return Converted{};
            if (piece.refusedBytes > 0) {
                text.refusedBytes = text.bytes.size() + piece.refusedBytes;
                text.bytes.clear();
                return text;
            }
            if (piece.type == None) continue;
            if (piece.bytes.empty()) break;
            text.type = piece.type;
            text.format = piece.format;
            text.bytes += piece.bytes;
        }
        text.answered = true;
        return text;
    }

    // Reads and deletes the transfer property (the deletion is what an
    // incremental owner waits for); one larger than limit bytes is not
    // read, and its size noted.
    bool TakePropertyLocked(Converted& got, size_t limit) {
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(reader_, requestor_, readerAtoms_.transfer, 0, static_cast<long>(limit / 4 + 1), True,
                               AnyPropertyType, &got.type, &format, &count, &after, &data) != Success) {
            return false;
        }
        got.format = format;
        const size_t itemBytes = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
        const size_t wireBytes = count * static_cast<size_t>(format / 8);
        if (after > 0 || wireBytes > limit) {
            got.refusedBytes = wireBytes + after;
            XDeleteProperty(reader_, requestor_, readerAtoms_.transfer);
        } else if (data) {
            got.bytes.assign(reinterpret_cast<const char*>(data), count * itemBytes);
        }
        if (data) XFree(data);
        return true;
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

    std::mutex holderMutex_;
    std::condition_variable holderFree_;
    std::thread::id holder_;
    std::atomic<uint32_t> sequence_{1};

    std::mutex ownerMutex_;
    ::Display* owner_ = nullptr;
    int fixesEventBase_ = 0;
    Atoms ownerAtoms_;
    ::Window window_ = None;
    int wake_[2] = {-1, -1};
    bool owning_ = false;
    std::optional<std::string> text_;
    Time ownedSince_ = CurrentTime;
    // The clipboard manager's answer to the last hand-over, once it came.
    std::optional<bool> keepAnswer_;
    std::condition_variable keepCv_;

    std::mutex readerMutex_;
    ::Display* reader_ = nullptr;
    Atoms readerAtoms_;
    ::Window requestor_ = None;
};

}  // namespace

template <>
Clipboard& MachineService<Clipboard>() {
    // Never destroyed: its event thread runs until the process ends.
    static LinuxClipboard* clipboard = new LinuxClipboard;
    return *clipboard;
}

}  // namespace ksv::platform
