// Text typed by the injector into real X clients, as a supporter's viewer
// sends it: a Tk entry, `cat` in an xterm and a client that reads its key
// presses late must receive exactly the text, whatever its characters, run
// after run, and the keyboard map must be the one from before once the
// injector has ended.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "session/control_message.h"
#include "session/input_injector.h"
#include "tests/support/child_process.h"
#include "tests/support/many_script_text.h"
#include "tests/support/temp_directory.h"
#include "tests/support/xterm_cat.h"

// Last: it brings Xlib, whose macros would clash with the headers above.
#include "tests/support/x11_screen_test.h"

namespace ksv::agent {
namespace {

using namespace std::chrono_literals;
using ksv::testing::ChildOptions;
using ksv::testing::ChildProcess;

const std::vector<std::string> kTexts = {
    "[\xCE\xB1\xCE\xB2\xCE\xB3\xCE\xB4\xCE\xB5\xCE\xB6\xCE\xB7\xCE\xB8]",  // [αβγδεζηθ]
    "Hello \xC3\xA9\xE2\x82\xAC \xC3\x9F \xF0\x9F\x98\x80 \xCE\xA9",         // Hello é€ ß 😀 Ω
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88 \xC3\xA9\xE2\x82\xAC",
    // 29 characters without keys of their own: more than the spare keycodes.
    "\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89\xE5\x9B\x9B\xE4\xBA\x94\xE5\x85\xAD\xE4\xB8\x83\xE5\x85\xAB\xE4\xB9\x9D"
    "\xE5\x8D\x81\xE7\x99\xBE\xE5\x8D\x83\xE4\xB8\x87\xE5\x86\x86\xE5\xB9\xB4\xE6\x9C\x88\xE6\x97\xA5\xE6\x99\x82"
    "\xE5\x88\x86\xE7\xA7\x92\xE6\x9D\xB1\xE8\xA5\xBF\xE5\x8D\x97\xE5\x8C\x97\xE4\xB8\x8A\xE4\xB8\x8B\xE5\xB7\xA6"
    "\xE5\x8F\xB3\xE4\xB8\xAD",
    "Plain ASCII, Shifted Too: ~!@#$%^&*()_+{}|:\"<>? `-=[]\\;',./ 0123456789",
};

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

// X clients that type text run in a UTF-8 locale and read commands on their
// standard input.
ChildOptions ClientOptions() {
    ChildOptions options;
    options.pipeStandardInput = true;
    options.environment = {{"LC_ALL", "C.UTF-8"}, {"LANG", "C.UTF-8"}};
    return options;
}

class TypingX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        if (!display_) GTEST_SKIP() << "no X server (DISPLAY is not set or not reachable)";
        mapBefore_ = KeyboardMap();
    }

    void TearDown() override {
        if (display_) XCloseDisplay(display_);
    }

    std::vector<KeySym> KeyboardMap() { return ReadKeyboardMap(display_); }

    static void Type(InputInjector& injector, const std::string& text) {
        ControlMessage message;
        message.t = static_cast<int32_t>(ControlMessageType::Text);
        message.s = text;
        injector.Post(message);
    }

    ::Display* display_ = nullptr;
    std::vector<KeySym> mapBefore_;
};

// The entry's text after each text typed, compared as hex so that a failure
// shows the bytes.
class TkEntry {
public:
    TkEntry() : client_("/usr/bin/python3", {KSV_SOURCE_DIR "/tests/x11/clients/tk_entry.py"}, ClientOptions()) {}

    bool Ready() { return client_.WaitForOutput("ready\n", 20s); }

    // Polls until the entry holds want or a few seconds passed; the text it
    // held last.
    std::string WaitForText(const std::string& want) {
        std::string last;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            last = Ask("get");
            if (last == "text " + Hex(want)) break;
            std::this_thread::sleep_for(50ms);
        }
        return last;
    }

    void Clear() { Ask("clear"); }

private:
    std::string Ask(const std::string& command) {
        const size_t from = client_.OutputSoFar().size();
        client_.WriteInput(command + "\n");
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string output = client_.OutputSoFar();
            const size_t end = output.find('\n', from);
            if (end != std::string::npos) return output.substr(from, end - from);
            std::this_thread::sleep_for(5ms);
        }
        return {};
    }

    ChildProcess client_;
};

TEST_F(TypingX11Test, TextsTypeExactlyInATkEntryRunAfterRun) {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 with tkinter is not installed";
    TkEntry entry;
    ASSERT_TRUE(entry.Ready()) << "the Tk entry did not come up";
    {
        InputInjector injector;
        for (int run = 0; run < 3; ++run) {
            for (const std::string& text : kTexts) {
                SCOPED_TRACE(text);
                Type(injector, text);
                EXPECT_EQ(entry.WaitForText(text), "text " + Hex(text)) << "run " << run;
                entry.Clear();
            }
        }
    }
    EXPECT_EQ(KeyboardMap(), mapBefore_);
}

TEST_F(TypingX11Test, TextsTypeExactlyIntoCatInAnXterm) {
    if (!std::filesystem::exists("/usr/bin/xterm")) GTEST_SKIP() << "xterm is not installed";
    ksv::test::TempDirectory folder;
    ksv::testing::XtermCat xterm(folder.path() / "typed.txt", "ksv-typing-test");
    ASSERT_TRUE(xterm.Ready()) << "xterm did not come up";

    std::string expected;
    {
        InputInjector injector;
        for (int run = 0; run < 2; ++run) {
            for (const std::string& text : kTexts) {
                Type(injector, text + "\r");
                expected += text + "\n";
            }
        }
        const auto typedDeadline = std::chrono::steady_clock::now() + 20s;
        while (xterm.TypedBytes() < expected.size() && std::chrono::steady_clock::now() < typedDeadline) {
            std::this_thread::sleep_for(50ms);
        }
    }
    EXPECT_EQ(Hex(xterm.Typed()), Hex(expected)) << xterm.Typed();
    EXPECT_EQ(KeyboardMap(), mapBefore_);
}

// A keycode lent to a character changes hands only once the presses made
// with it are surely read: a client translates a press with the keyboard map
// of the moment it reads it, so one that reads its queue late would
// otherwise get the characters of later bindings.
TEST_F(TypingX11Test, AClientThatReadsItsPressesLateStillGetsExactlyTheText) {
    ChildProcess reader(KSV_LATE_KEY_READER, {"100"}, ClientOptions());
    ASSERT_TRUE(reader.WaitForOutput("ready\n", 20s)) << "the late reader did not come up";
    // Many more characters than spare keycodes: each keycode is lent many
    // times over.
    const std::string text = ksv::testing::ManyScriptText(200);
    {
        InputInjector injector;
        Type(injector, text);
    }
    reader.WaitForOutput("ready\n" + text, 10s);
    const std::string typed = reader.OutputSoFar().substr(std::string("ready\n").size());
    EXPECT_EQ(Hex(typed), Hex(text)) << typed;
    EXPECT_EQ(KeyboardMap(), mapBefore_);
}

}  // namespace
}  // namespace ksv::agent
