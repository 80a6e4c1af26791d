// The machine's clipboard as the agent uses it: plain text only, taken for a
// short while (another holder may have it, then it is busy), read, emptied
// and set, with a sequence number that changes with every change of its
// content, whoever made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ksv::platform {

// The most text that is read from another program, in UTF-8 bytes: what one
// control message can carry. A larger text is not read.
constexpr size_t kMaxClipboardTextBytes = 8388608;

struct ClipboardText {
    // Absent when the clipboard holds no text, it cannot be read, or it is
    // too large.
    std::optional<std::wstring> text;
    // When the text was too large: at least this many bytes; 0 otherwise.
    size_t refusedBytes = 0;
};

// What became of this program's text on the clipboard when it handed it on
// to outlive the program.
enum class ClipboardKeep {
    NotOurs,   // the clipboard holds no text of this program's
    Kept,      // it stays on the clipboard
    NoKeeper,  // nothing runs that could keep it: it goes with the program
    Failed,    // the keeper did not take it
};

class Clipboard {
public:
    virtual ~Clipboard() = default;

    // Takes the clipboard for the calling thread to read it; false while
    // another holder has it (try again later). Every successful Open or
    // OpenToChange is paired with Close.
    virtual bool Open() = 0;
    // Takes it to empty it and put text on it: where text set on the
    // clipboard needs an owner, the calling thread gets one of its own until
    // Close, which leaves nothing behind that another program could wait on.
    virtual bool OpenToChange() = 0;
    virtual void Close() = 0;

    // The text on the clipboard as UTF-16 units, up to but without its first
    // NUL unit. Only while open.
    virtual ClipboardText ReadText() = 0;
    // Drops the clipboard's content and makes this program its owner. Only
    // while open; only after OpenToChange may text be set afterwards.
    virtual bool Empty() = 0;
    // Puts text (UTF-16 units; readers see it up to its first NUL unit) on
    // the emptied clipboard; false when refused. Only while open for change.
    virtual bool SetText(std::wstring_view text) = 0;

    // Changes with every change of the clipboard's content.
    virtual uint32_t SequenceNumber() = 0;

    // When the text on the clipboard is this program's: hands it to what
    // keeps the clipboard once the program has ended (where the clipboard
    // belongs to the program that put the text there). Waits a few seconds
    // at most. Need not be open.
    virtual ClipboardKeep KeepAfterExit() = 0;
};

// The clipboard in force: the machine's own unless a test installed another.
Clipboard& GetClipboard();
// Installs a clipboard for the whole process; null puts the machine's back.
// The installed clipboard must outlive every use.
void InstallClipboard(Clipboard* clipboard);

}  // namespace ksv::platform
