// The machine's clipboard as the agent uses it: plain text only, taken for a
// short while (another holder may have it, then it is busy), read, emptied
// and set, with a sequence number that changes with every change of its
// content, whoever made it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ksv::platform {

class Clipboard {
public:
    virtual ~Clipboard() = default;

    // Takes the clipboard for the calling thread; false while another holder
    // has it (try again later). Every successful Open is paired with Close.
    virtual bool Open() = 0;
    virtual void Close() = 0;

    // The text on the clipboard as UTF-16 units, up to but without its first
    // NUL unit; absent when the clipboard holds no text or it cannot be read.
    // Only while open.
    virtual std::optional<std::wstring> ReadText() = 0;
    // Drops the clipboard's content and makes this program its owner. Only
    // while open.
    virtual bool Empty() = 0;
    // Puts text (UTF-16 units; readers see it up to its first NUL unit) on
    // the emptied clipboard; false when refused. Only while open.
    virtual bool SetText(std::wstring_view text) = 0;

    // Changes with every change of the clipboard's content.
    virtual uint32_t SequenceNumber() = 0;
};

// The clipboard in force: the machine's own unless a test installed another.
Clipboard& GetClipboard();
// Installs a clipboard for the whole process; null puts the machine's back.
// The installed clipboard must outlive every use.
void InstallClipboard(Clipboard* clipboard);

}  // namespace ksv::platform
