// The clipboard backend against a real X server, with the test as the other
// program on a connection of its own: text set here is read there through
// the CLIPBOARD selection, text owned there is read here (whole or in
// incremental pieces), and every change of owner moves the sequence number.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <vector>
#include <optional>
#include <string>
#include <thread>

#include "platform/clipboard.h"
#include "session/clipboard_sync.h"
#include "platform/text.h"
#include "tests/support/child_process.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace ksv::platform {
namespace {

using namespace std::chrono_literals;

class ClipboardX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        if (!display_) GTEST_SKIP() << "no X server (DISPLAY is not set or not reachable)";
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display_, window_, PropertyChangeMask);
        clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
        utf8_ = XInternAtom(display_, "UTF8_STRING", False);
        targets_ = XInternAtom(display_, "TARGETS", False);
        incr_ = XInternAtom(display_, "INCR", False);
        property_ = XInternAtom(display_, "TEST_CLIPBOARD", False);
        XSync(display_, False);
    }

    void TearDown() override {
        if (!display_) return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }

    bool NextEvent(XEvent& event, std::chrono::milliseconds timeout = 3000ms) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (XPending(display_) > 0) {
                XNextEvent(display_, &event);
                return true;
            }
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    // Asks the clipboard's owner for target and returns the property's
    // type and bytes; nothing when refused or unanswered.
    std::optional<std::pair<Atom, std::string>> Convert(Atom target) {
        XConvertSelection(display_, clipboard_, target, property_, window_, CurrentTime);
        XFlush(display_);
        XEvent event;
        while (NextEvent(event)) {
            if (event.type != SelectionNotify) continue;
            if (event.xselection.property == None) return std::nullopt;
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(display_, window_, property_, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count,
                               &after, &data);
            std::string bytes;
            if (data) {
                // Xlib hands format-32 items over as longs.
                const size_t itemSize = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
                bytes.assign(reinterpret_cast<char*>(data), count * itemSize);
                XFree(data);
            }
            return std::make_pair(type, bytes);
        }
        return std::nullopt;
    }

    // The atoms in a window's property.
    std::vector<Atom> AtomsOnWindow(::Window window, Atom property) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display_, window, property, 0, 64, False, AnyPropertyType, &type, &format, &count, &after,
                           &data);
        std::vector<Atom> atoms;
        for (unsigned long i = 0; data && format == 32 && i < count; ++i) atoms.push_back(reinterpret_cast<long*>(data)[i]);
        if (data) XFree(data);
        return atoms;
    }

    std::vector<std::pair<Atom, std::string>> ConvertEach(const std::vector<Atom>& targets) {
        std::vector<std::pair<Atom, std::string>> got;
        for (Atom target : targets) {
            if (const auto one = Convert(target)) got.push_back({target, one->second});
        }
        return got;
    }

    // All targets in one MULTIPLE request, each onto a property of its own.
    std::vector<std::pair<Atom, std::string>> ConvertMultiple(const std::vector<Atom>& targets) {
        std::vector<Atom> pairs;
        for (size_t i = 0; i < targets.size(); ++i) {
            pairs.push_back(targets[i]);
            pairs.push_back(XInternAtom(display_, ("TEST_MULTIPLE_" + std::to_string(i)).c_str(), False));
        }
        const Atom pairList = XInternAtom(display_, "TEST_MULTIPLE", False);
        XChangeProperty(display_, window_, pairList, XInternAtom(display_, "ATOM_PAIR", False), 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
        XConvertSelection(display_, clipboard_, XInternAtom(display_, "MULTIPLE", False), pairList, window_,
                          CurrentTime);
        XFlush(display_);
        std::vector<std::pair<Atom, std::string>> got;
        XEvent event;
        while (NextEvent(event)) {
            if (event.type != SelectionNotify) continue;
            if (event.xselection.property == None) return got;
            const std::vector<Atom> answered = AtomsOnWindow(window_, pairList);
            for (size_t i = 0; i + 1 < answered.size(); i += 2) {
                if (answered[i + 1] == None) continue;
                Atom type = None;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char* data = nullptr;
                XGetWindowProperty(display_, window_, answered[i + 1], 0, 1 << 20, True, AnyPropertyType, &type,
                                   &format, &count, &after, &data);
                if (data) {
                    got.push_back({answered[i], std::string(reinterpret_cast<char*>(data), count)});
                    XFree(data);
                }
            }
            return got;
        }
        return got;
    }

    // The answer to a request that gives the target on its property.
    static XSelectionEvent ReplyTo(const XSelectionRequestEvent& request) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = request.property;
        return reply;
    }

    static bool SetOnClipboard(std::wstring_view text) {
        Clipboard& clipboard = GetClipboard();
        if (!clipboard.Open()) return false;
        clipboard.Empty();
        const bool set = clipboard.SetText(text);
        clipboard.Close();
        return set;
    }

    static std::optional<std::wstring> ReadFromClipboard() {
        Clipboard& clipboard = GetClipboard();
        if (!clipboard.Open()) return std::nullopt;
        std::optional<std::wstring> text = clipboard.ReadText().text;
        clipboard.Close();
        return text;
    }

    static bool SequenceMovesFrom(uint32_t before) {
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (GetClipboard().SequenceNumber() != before) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Answers the requests for the clipboard as its owner until one for
    // target (UTF8_STRING unless given) was answered with bytes, in pieces
    // of pieceSize when given; TARGETS lists only that target.
    void ServeOnce(const std::string& bytes, size_t pieceSize = 0, Atom target = None) {
        if (target == None) target = utf8_;
        const std::string& text = bytes;
        XEvent event;
        while (NextEvent(event)) {
            if (event.type != SelectionRequest) continue;
            const XSelectionRequestEvent request = event.xselectionrequest;
            XSelectionEvent reply = ReplyTo(request);
            if (request.target == targets_) {
                Atom offered[2] = {targets_, target};
                XChangeProperty(display_, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(offered), 2);
                XSendEvent(display_, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
                XFlush(display_);
                continue;
            }
            if (request.target != target) {
                reply.property = None;
                XSendEvent(display_, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
                XFlush(display_);
                continue;
            }
            if (pieceSize == 0) {
                XChangeProperty(display_, request.requestor, request.property, target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
                XSendEvent(display_, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
                XFlush(display_);
                return;
            }
            XSelectInput(display_, request.requestor, PropertyChangeMask);
            long size = static_cast<long>(text.size());
            XChangeProperty(display_, request.requestor, request.property, incr_, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&size), 1);
            XSendEvent(display_, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
            XFlush(display_);
            size_t offset = 0;
            for (;;) {
                // Each piece after the requestor took (deleted) the last one;
                // a requestor that gave up takes none.
                XEvent deleted;
                if (!NextEvent(deleted)) return;
                if (deleted.type != PropertyNotify || deleted.xproperty.window != request.requestor ||
                    deleted.xproperty.atom != request.property || deleted.xproperty.state != PropertyDelete) {
                    continue;
                }
                const size_t length = std::min(pieceSize, text.size() - offset);
                XChangeProperty(display_, request.requestor, request.property, target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(text.data() + offset), static_cast<int>(length));
                XFlush(display_);
                offset += length;
                if (length == 0) return;
            }
        }
        FAIL() << "no request arrived";
    }

    ::Display* display_ = nullptr;
    ::Window window_ = 0;
    Atom clipboard_ = 0, utf8_ = 0, targets_ = 0, incr_ = 0, property_ = 0;
};

TEST_F(ClipboardX11Test, TextSetHereIsReadByAnotherProgram) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> latin1;  // what STRING gives, when offered
    };
    const std::vector<Case> cases = {
        {"beyond Latin-1", "caf\xC3\xA9 \xF0\x9F\x98\x80 line\nnext", std::nullopt},
        {"Latin-1", "caf\xC3\xA9 \xC3\x9F line", std::string("caf\xE9 \xDF line")},
    };
    const Atom textPlain = XInternAtom(display_, "text/plain", False);
    const Atom textPlainUtf8 = XInternAtom(display_, "text/plain;charset=utf-8", False);
    const Atom text = XInternAtom(display_, "TEXT", False);
    const Atom timestamp = XInternAtom(display_, "TIMESTAMP", False);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t before = GetClipboard().SequenceNumber();
        ASSERT_TRUE(SetOnClipboard(Utf8ToUtf16(c.text)));
        EXPECT_TRUE(SequenceMovesFrom(before));

        const auto targets = Convert(targets_);
        ASSERT_TRUE(targets.has_value());
        EXPECT_EQ(targets->first, XA_ATOM);
        const long* items = reinterpret_cast<const long*>(targets->second.data());
        std::vector<Atom> offered(items, items + targets->second.size() / sizeof(long));
        std::vector<Atom> expected = {targets_, timestamp, XInternAtom(display_, "MULTIPLE", False),
                                      utf8_,    textPlainUtf8, textPlain, text};
        if (c.latin1) expected.push_back(XA_STRING);
        EXPECT_EQ(offered, expected);

        // Every UTF-8 target gives the text as it is.
        for (Atom target : {utf8_, textPlainUtf8, textPlain, text}) {
            const auto got = Convert(target);
            ASSERT_TRUE(got.has_value()) << XGetAtomName(display_, target);
            EXPECT_EQ(got->first, target == text ? utf8_ : target);
            EXPECT_EQ(got->second, c.text);
        }
        const auto latin1 = Convert(XA_STRING);
        EXPECT_EQ(latin1.has_value(), c.latin1.has_value());
        if (latin1 && c.latin1) {
            EXPECT_EQ(latin1->first, XA_STRING);
            EXPECT_EQ(latin1->second, *c.latin1);
        }
        // The server time at which the clipboard was taken, not "now".
        const auto stamp = Convert(timestamp);
        ASSERT_TRUE(stamp.has_value());
        ASSERT_EQ(stamp->second.size(), sizeof(long));
        EXPECT_NE(*reinterpret_cast<const long*>(stamp->second.data()), 0);
    }
    const std::wstring text16 = Utf8ToUtf16(cases.back().text);

    // Formats it does not offer are refused, not faked.
    EXPECT_FALSE(Convert(XA_PIXMAP).has_value());
    // This program reads its own text back without asking the server.
    EXPECT_EQ(ReadFromClipboard(), text16);

    // Emptied: still the owner, with no text to give.
    Clipboard& clipboard = GetClipboard();
    ASSERT_TRUE(clipboard.Open());
    EXPECT_TRUE(clipboard.Empty());
    EXPECT_EQ(clipboard.ReadText().text, std::nullopt);
    clipboard.Close();
    EXPECT_FALSE(Convert(utf8_).has_value());
}

TEST_F(ClipboardX11Test, TextOfAnotherOwnerIsReadWholeOrInPiecesUpToTheLimit) {
    ASSERT_TRUE(SetOnClipboard(L"ours first"));
    struct Case {
        const char* name;
        std::string served;
        size_t pieceSize;
        Atom target;
        std::optional<std::string> expected;  // absent: refused as too large
    };
    std::string large;
    for (int i = 0; large.size() < 300000; ++i) large += "line " + std::to_string(i) + " \xC3\xA9\n";
    const std::string tooLarge(kMaxClipboardTextBytes + 1, 'x');
    const std::vector<Case> cases = {
        {"whole", "from the other program \xE2\x82\xAC", 0, utf8_, "from the other program \xE2\x82\xAC"},
        {"in pieces", large, 65536, utf8_, large},
        // An older program that offers only Latin-1.
        {"STRING only", "caf\xE9", 0, XA_STRING, "caf\xC3\xA9"},
        {"too large whole", tooLarge, 0, utf8_, std::nullopt},
        {"too large in pieces", tooLarge, 1 << 20, utf8_, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t before = GetClipboard().SequenceNumber();
        XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
        XSync(display_, False);
        ASSERT_EQ(XGetSelectionOwner(display_, clipboard_), window_);
        EXPECT_TRUE(SequenceMovesFrom(before));

        auto read = std::async(std::launch::async, [] {
            Clipboard& clipboard = GetClipboard();
            EXPECT_TRUE(clipboard.Open());
            ClipboardText text = clipboard.ReadText();
            clipboard.Close();
            return text;
        });
        ServeOnce(c.served, c.pieceSize, c.target);
        ASSERT_EQ(read.wait_for(10s), std::future_status::ready);
        const ClipboardText got = read.get();
        if (!c.expected) {
            EXPECT_FALSE(got.text.has_value());
            EXPECT_GT(got.refusedBytes, kMaxClipboardTextBytes);
            continue;
        }
        ASSERT_TRUE(got.text.has_value());
        EXPECT_EQ(got.refusedBytes, 0u);
        const std::wstring expected = Utf8ToUtf16(*c.expected);
        EXPECT_EQ(got.text->size(), expected.size());
        EXPECT_TRUE(*got.text == expected);
    }
}

// A clipboard manager of the freedesktop convention on the test's
// connection: asked to SAVE_TARGETS, it reads each listed target from the
// clipboard's owner and then answers.
TEST_F(ClipboardX11Test, TheViewersTextIsHandedToAClipboardManagerAtTheEnd) {
    const Atom manager = XInternAtom(display_, "CLIPBOARD_MANAGER", False);
    const Atom saveTargets = XInternAtom(display_, "SAVE_TARGETS", False);
    XSetSelectionOwner(display_, manager, None, CurrentTime);
    XSync(display_, False);
    // None runs: the text goes with the agent.
    ASSERT_TRUE(SetOnClipboard(L"caf\u00e9 kept"));
    EXPECT_EQ(GetClipboard().KeepAfterExit(), ClipboardKeep::NoKeeper);

    XSetSelectionOwner(display_, manager, window_, CurrentTime);
    XSync(display_, False);
    // Managers fetch the targets one by one or all at once (MULTIPLE).
    for (bool multiple : {false, true}) {
        SCOPED_TRACE(multiple ? "MULTIPLE" : "one by one");
        auto keep = std::async(std::launch::async, [] { return GetClipboard().KeepAfterExit(); });
        std::vector<std::pair<Atom, std::string>> saved;
        XEvent event;
        bool answered = false;
        while (!answered && NextEvent(event)) {
            if (event.type != SelectionRequest || event.xselectionrequest.selection != manager) continue;
            const XSelectionRequestEvent request = event.xselectionrequest;
            ASSERT_EQ(request.target, saveTargets);
            const std::vector<Atom> wanted = AtomsOnWindow(request.requestor, request.property);
            saved = multiple ? ConvertMultiple(wanted) : ConvertEach(wanted);
            XSelectionEvent reply = ReplyTo(request);
            XSendEvent(display_, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
            XFlush(display_);
            answered = true;
        }
        ASSERT_EQ(keep.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(keep.get(), ClipboardKeep::Kept);
        EXPECT_EQ(saved, (std::vector<std::pair<Atom, std::string>>{{utf8_, "caf\xC3\xA9 kept"},
                                                                    {XA_STRING, "caf\xE9 kept"}}));
    }
    XSetSelectionOwner(display_, manager, None, CurrentTime);
    XSync(display_, False);

    // Text that is not this program's is not handed on.
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    XSync(display_, False);
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (GetClipboard().KeepAfterExit() != ClipboardKeep::NotOurs && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(GetClipboard().KeepAfterExit(), ClipboardKeep::NotOurs);
}

TEST_F(ClipboardX11Test, NoOwnerOrASilentOwnerGivesNoText) {
    XSetSelectionOwner(display_, clipboard_, None, CurrentTime);
    XSync(display_, False);
    EXPECT_EQ(ReadFromClipboard(), std::nullopt);

    // An owner that never answers: the read gives up after its time-out.
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    XSync(display_, False);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadFromClipboard(), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

    // Only this program's own threads can find the clipboard busy.
    Clipboard& clipboard = GetClipboard();
    ASSERT_TRUE(clipboard.Open());
    EXPECT_FALSE(std::async(std::launch::async, [&] { return clipboard.Open(); }).get());
    clipboard.Close();
    EXPECT_TRUE(std::async(std::launch::async, [&] {
                    const bool opened = clipboard.Open();
                    clipboard.Close();
                    return opened;
                }).get());
}

// The machine's clipboard, installed in its own place for the life of the
// object, with a record of the texts its reads gave: a test waits until the
// watcher has read a text instead of sleeping for a while and hoping.
class ReadRecordingClipboard final : public Clipboard {
public:
    ReadRecordingClipboard() : machine_(GetClipboard()) { InstallClipboard(this); }
    ~ReadRecordingClipboard() override { InstallClipboard(nullptr); }

    bool Open() override { return machine_.Open(); }
    bool OpenToChange() override { return machine_.OpenToChange(); }
    void Close() override { machine_.Close(); }
    ClipboardText ReadText() override {
        ClipboardText read = machine_.ReadText();
        if (read.text) {
            std::lock_guard<std::mutex> lock(mutex_);
            reads_.push_back(Utf16ToUtf8(*read.text));
        }
        readCv_.notify_all();
        return read;
    }
    bool Empty() override { return machine_.Empty(); }
    bool SetText(std::wstring_view text) override { return machine_.SetText(text); }
    uint32_t SequenceNumber() override {
        const uint32_t number = machine_.SequenceNumber();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++sequenceReads_;
        }
        readCv_.notify_all();
        return number;
    }
    ClipboardKeep KeepAfterExit() override { return machine_.KeepAfterExit(); }

    // Whether the sequence number was read within the time-out: the watcher
    // does that first, and only a change after it is news to it.
    bool WaitForWatcher(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return readCv_.wait_for(lock, timeout, [this] { return sequenceReads_ > 0; });
    }
    // Whether a read gave this text within the time-out.
    bool WaitForRead(const std::string& text, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return readCv_.wait_for(lock, timeout,
                                [&] { return std::find(reads_.begin(), reads_.end(), text) != reads_.end(); });
    }

private:
    Clipboard& machine_;
    std::mutex mutex_;
    std::condition_variable readCv_;
    std::vector<std::string> reads_;
    int sequenceReads_ = 0;
};

// A watcher over the real clipboard and clock that records what it would
// send to the viewer.
class RecordingSync {
public:
    RecordingSync() {
        sync.Start([this](const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex_);
            sent_.push_back(text);
        });
    }
    std::vector<std::string> Sent() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }
    agent::ClipboardSync sync;

private:
    std::mutex mutex_;
    std::vector<std::string> sent_;
};

// The viewer's text is not echoed, another program's copy is sent once.
TEST_F(ClipboardX11Test, SyncSendsLocalCopiesAndNotTheViewersText) {
    ReadRecordingClipboard reads;
    RecordingSync watcher;
    ASSERT_TRUE(reads.WaitForWatcher(10s));
    EXPECT_TRUE(watcher.sync.SetText("from the viewer"));
    // The watcher has looked at the viewer's text once it read it; what it
    // would send of that read is sent before it reads again.
    ASSERT_TRUE(reads.WaitForRead("from the viewer", 10s)) << "the watcher never read the viewer's text";
    EXPECT_TRUE(watcher.Sent().empty());

    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    XSync(display_, False);
    ServeOnce("copied here");
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (watcher.Sent().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    watcher.sync.Stop();
    EXPECT_EQ(watcher.Sent(), (std::vector<std::string>{"copied here"}));
}

// A local copy made while another thread of the agent holds the clipboard
// (the writer placing a viewer's text) longer than the watcher's ten tries
// still reaches the viewer once the hold ends: nothing else can hold an X
// selection, so the watcher waits for its own process instead of skipping
// the change as if another program kept the clipboard busy.
TEST_F(ClipboardX11Test, ALocalCopyMadeWhileTheAgentHoldsTheClipboardStillReachesTheViewer) {
    ReadRecordingClipboard reads;
    RecordingSync watcher;
    ASSERT_TRUE(reads.WaitForWatcher(10s));
    Clipboard& clipboard = GetClipboard();
    // Once the watcher's first read is done.
    bool held = false;
    for (const auto deadline = std::chrono::steady_clock::now() + 10s;
         !held && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
        held = clipboard.Open();
    }
    ASSERT_TRUE(held);
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    XSync(display_, False);
    // Held past the watcher's next poll and its ten tries, 20 ms apart.
    std::this_thread::sleep_for(1500ms);
    clipboard.Close();
    ServeOnce("copied while held");
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (watcher.Sent().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    watcher.sync.Stop();
    EXPECT_EQ(watcher.Sent(), (std::vector<std::string>{"copied while held"}));
}

// Texts the viewer posts reach other programs from the sync's writer thread,
// the latest one last, and none of them comes back.
TEST_F(ClipboardX11Test, SyncPlacesPostedTextsForOtherProgramsAndSendsNoneBack) {
    RecordingSync watcher;
    for (int i = 0; i < 20; ++i) watcher.sync.Post("posted " + std::to_string(i));
    std::string pasted;
    for (const auto deadline = std::chrono::steady_clock::now() + 5s;
         pasted != "posted 19" && std::chrono::steady_clock::now() < deadline;) {
        const auto got = Convert(utf8_);
        pasted = got ? got->second : "";
        if (pasted != "posted 19") std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(pasted, "posted 19");
    std::this_thread::sleep_for(600ms);
    watcher.sync.Stop();
    EXPECT_TRUE(watcher.Sent().empty()) << watcher.Sent().front();
}

// Viewer texts faster than the watcher polls: none of them may come back,
// however the watcher's reads fall between the sets.
TEST_F(ClipboardX11Test, SyncNeverEchoesViewerTextsThatComeFast) {
    ReadRecordingClipboard reads;
    RecordingSync watcher;
    ASSERT_TRUE(reads.WaitForWatcher(10s));
    // Long texts make each read of the watcher take a while, so that sets
    // fall inside reads.
    const std::string filler(256u << 10, 'v');
    std::string lastText;
    for (int i = 0; i < 100; ++i) {
        lastText = "viewer text " + std::to_string(i) + filler;
        EXPECT_TRUE(watcher.sync.SetText(lastText));
        std::this_thread::sleep_for(20ms);
    }
    // The watcher has read the last text before it stops: what it does with
    // that read is done by the time Stop has joined it.
    EXPECT_TRUE(reads.WaitForRead(lastText, 10s)) << "the watcher never read the last text";
    watcher.sync.Stop();
    const std::vector<std::string> sent = watcher.Sent();
    EXPECT_TRUE(sent.empty()) << sent.size() << " echoed, the first: " << sent.front().substr(0, 20);
}

// A local copy (xclip) racing a burst of viewer texts: whoever wins, the
// clipboard ends with an owner that answers, holding either the local copy,
// which then went to the viewer, or the viewer's last text. In three rounds
// of four xclip starts first and the burst goes on until it has taken the
// clipboard and a few texts longer, so that its taking falls between the
// viewer's; in the fourth xclip starts halfway through twenty texts, so that
// it mostly wins.
TEST_F(ClipboardX11Test, ALocalCopyRacingViewerTextsLeavesAClipboardThatAnswers) {
    if (std::system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "xclip is not installed";
    constexpr int kRounds = 16;
    constexpr char kTaken[] = "Waiting for selection requests";
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool copierFirst = round % 4 != 0;
        const std::string local = "local copy " + std::to_string(round);
        ReadRecordingClipboard reads;
        RecordingSync watcher;
        ASSERT_TRUE(reads.WaitForWatcher(10s));
        // In the foreground, xclip says when it has taken the clipboard.
        std::unique_ptr<testing::ChildProcess> copier;
        const auto startCopier = [&] {
            copier = std::make_unique<testing::ChildProcess>(
                "/bin/sh",
                std::vector<std::string>{
                    "-c", "printf %s '" + local + "' | exec xclip -verbose -selection clipboard -i 2>&1"});
        };
        if (copierFirst) startCopier();
        std::string lastViewerText;
        for (int sent = 0, afterTaken = 0; sent < 20 || (copierFirst && afterTaken < 3 && sent < 5000); ++sent) {
            if (sent == 10 && !copier) startCopier();
            if (copier && copier->OutputSoFar().find(kTaken) != std::string::npos) ++afterTaken;
            lastViewerText = "viewer text " + std::to_string(round) + " " + std::to_string(sent);
            watcher.sync.SetText(lastViewerText);
        }
        ASSERT_TRUE(copier->WaitForOutput(kTaken, 10s)) << copier->OutputSoFar();

        // Every owner change is done; a request made now reaches the agent
        // after the notices of those changes, so its answer tells how the
        // agent took them.
        EXPECT_TRUE(Convert(targets_).has_value()) << "the owner does not answer TARGETS";
        const auto text = Convert(utf8_);
        ASSERT_TRUE(text.has_value()) << "the owner does not answer UTF8_STRING";
        EXPECT_EQ(text->first, utf8_);
        if (text->second == local) {
            const auto sentBy = std::chrono::steady_clock::now() + 10s;
            while (watcher.Sent().empty() && std::chrono::steady_clock::now() < sentBy) {
                std::this_thread::sleep_for(10ms);
            }
            EXPECT_EQ(watcher.Sent(), std::vector<std::string>{local});
        } else {
            EXPECT_EQ(text->second, lastViewerText);
        }
        watcher.sync.Stop();
        // An xclip that still owns the clipboard ends once it loses it.
        XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
        XSetSelectionOwner(display_, clipboard_, None, CurrentTime);
        XSync(display_, False);
    }
}

}  // namespace
}  // namespace ksv::platform
