// The clipboard backend against a real X server, with the test as the other
// program on a connection of its own: text set here is read there through
// the CLIPBOARD selection, text owned there is read here (whole or in
// incremental pieces), and every change of owner moves the sequence number.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>
#include <optional>
#include <string>
#include <thread>

#include "platform/clipboard.h"
#include "session/clipboard_sync.h"
#include "platform/text.h"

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
        std::optional<std::wstring> text = clipboard.ReadText();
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

    // Takes the clipboard for this connection and answers one request for
    // UTF8_STRING with text, in pieces of pieceSize when given.
    void ServeOnce(const std::string& text, size_t pieceSize = 0) {
        XEvent event;
        while (NextEvent(event)) {
            if (event.type != SelectionRequest) continue;
            const XSelectionRequestEvent request = event.xselectionrequest;
            XSelectionEvent reply{};
            reply.type = SelectionNotify;
            reply.requestor = request.requestor;
            reply.selection = request.selection;
            reply.target = request.target;
            reply.time = request.time;
            reply.property = request.property;
            if (request.target != utf8_) {
                reply.property = None;
                XSendEvent(display_, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
                XFlush(display_);
                continue;
            }
            if (pieceSize == 0) {
                XChangeProperty(display_, request.requestor, request.property, utf8_, 8, PropModeReplace,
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
                // Each piece after the requestor took (deleted) the last one.
                XEvent deleted;
                ASSERT_TRUE(NextEvent(deleted));
                if (deleted.type != PropertyNotify || deleted.xproperty.window != request.requestor ||
                    deleted.xproperty.atom != request.property || deleted.xproperty.state != PropertyDelete) {
                    continue;
                }
                const size_t length = std::min(pieceSize, text.size() - offset);
                XChangeProperty(display_, request.requestor, request.property, utf8_, 8, PropModeReplace,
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
    const uint32_t before = GetClipboard().SequenceNumber();
    const std::wstring text = Utf8ToUtf16("caf\xC3\xA9 \xF0\x9F\x98\x80 line\nnext");
    ASSERT_TRUE(SetOnClipboard(text));
    EXPECT_TRUE(SequenceMovesFrom(before));

    const auto targets = Convert(targets_);
    ASSERT_TRUE(targets.has_value());
    EXPECT_EQ(targets->first, XA_ATOM);
    ASSERT_EQ(targets->second.size(), 2 * sizeof(long));
    const long* offered = reinterpret_cast<const long*>(targets->second.data());
    EXPECT_EQ(static_cast<Atom>(offered[1]), utf8_);

    const auto utf8 = Convert(utf8_);
    ASSERT_TRUE(utf8.has_value());
    EXPECT_EQ(utf8->first, utf8_);
    EXPECT_EQ(utf8->second, "caf\xC3\xA9 \xF0\x9F\x98\x80 line\nnext");
    // Formats it does not offer are refused, not faked.
    EXPECT_FALSE(Convert(XA_PIXMAP).has_value());
    // This program reads its own text back without asking the server.
    EXPECT_EQ(ReadFromClipboard(), text);

    // Emptied: still the owner, with no text to give.
    Clipboard& clipboard = GetClipboard();
    ASSERT_TRUE(clipboard.Open());
    EXPECT_TRUE(clipboard.Empty());
    EXPECT_EQ(clipboard.ReadText(), std::nullopt);
    clipboard.Close();
    EXPECT_FALSE(Convert(utf8_).has_value());
}

TEST_F(ClipboardX11Test, TextOfAnotherOwnerIsReadWholeOrInPieces) {
    ASSERT_TRUE(SetOnClipboard(L"ours first"));
    struct Case {
        const char* name;
        std::string text;
        size_t pieceSize;
    };
    std::string large;
    for (int i = 0; large.size() < 300000; ++i) large += "line " + std::to_string(i) + " \xC3\xA9\n";
    const std::vector<Case> cases = {
        {"whole", "from the other program \xE2\x82\xAC", 0},
        {"in pieces", large, 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t before = GetClipboard().SequenceNumber();
        XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
        XSync(display_, False);
        ASSERT_EQ(XGetSelectionOwner(display_, clipboard_), window_);
        EXPECT_TRUE(SequenceMovesFrom(before));

        auto read = std::async(std::launch::async, [] { return ReadFromClipboard(); });
        ServeOnce(c.text, c.pieceSize);
        ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
        const std::optional<std::wstring> got = read.get();
        ASSERT_TRUE(got.has_value());
        const std::wstring expected = Utf8ToUtf16(c.text);
        EXPECT_EQ(got->size(), expected.size());
        EXPECT_TRUE(*got == expected);
    }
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

// The watcher over the real clipboard and clock: the viewer's text is not
// echoed, another program's copy is sent once.
TEST_F(ClipboardX11Test, SyncSendsLocalCopiesAndNotTheViewersText) {
    std::mutex mutex;
    std::vector<std::string> sent;
    agent::ClipboardSync sync;
    sync.Start([&](const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back(text);
    });
    const auto sentSoFar = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return sent;
    };
    EXPECT_TRUE(sync.SetText("from the viewer"));
    std::this_thread::sleep_for(800ms);
    EXPECT_TRUE(sentSoFar().empty());

    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    XSync(display_, False);
    ServeOnce("copied here");
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (sentSoFar().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    sync.Stop();
    EXPECT_EQ(sentSoFar(), (std::vector<std::string>{"copied here"}));
}

}  // namespace
}  // namespace ksv::platform
