// The clipboard on Windows: text as CF_UNICODETEXT in movable global memory,
// and the system's own sequence number. Reading opens it without an owner
// window. Changing it needs one: EmptyClipboard makes the opening window the
// owner, and with none SetClipboardData fails. That window is a message-only
// window of the calling thread, made for the one change and destroyed right
// after CloseClipboard: the text was put there whole, so it stays, and no
// other program that empties the clipboard later sends its WM_DESTROYCLIPBOARD
// to a window whose thread never pumps messages. A text whose UTF-8 form is
// larger than a control message can carry is refused with its size.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <utility>

#include "platform/clipboard.h"
#include "platform/machine_services.h"

namespace ksv::platform {
namespace {

// The owner window of the change the calling thread has open, if any.
thread_local HWND changeOwner = nullptr;

class WindowsClipboard final : public Clipboard {
public:
    bool Open() override { return OpenClipboard(nullptr) != FALSE; }
    bool OpenToChange() override {
        HWND owner = CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
        if (!owner) return false;
        if (!OpenClipboard(owner)) {
            DestroyWindow(owner);
            return false;
        }
        changeOwner = owner;
        return true;
    }
    void Close() override {
        HWND owner = std::exchange(changeOwner, nullptr);
        CloseClipboard();
        if (owner) DestroyWindow(owner);
        // The number the clipboard has with this program's text on it, known
        // once the change is complete.
        if (setWhileOpen_.exchange(false)) ownSequence_.store(GetClipboardSequenceNumber());
    }

    ClipboardText ReadText() override {
        HANDLE data = GetClipboardData(CF_UNICODETEXT);
        if (!data) return {};
        const auto* units = static_cast<const wchar_t*>(GlobalLock(data));
        if (!units) return {};
        // The text ends at its first NUL or with its memory block, whichever
        // comes first: a block without a NUL is not read past its end.
        const size_t capacity = GlobalSize(data) / sizeof(wchar_t);
        size_t length = 0;
        size_t utf8Bytes = 0;
        while (length < capacity && units[length] != L'\0') {
            utf8Bytes += Utf8Length(units, length, capacity);
            ++length;
        }
        ClipboardText text;
        if (utf8Bytes > kMaxClipboardTextBytes) {
            text.refusedBytes = utf8Bytes;
        } else {
            text.text.emplace(units, length);
        }
        GlobalUnlock(data);
        return text;
    }

    bool Empty() override { return EmptyClipboard() != FALSE; }

    bool SetText(std::wstring_view text) override {
        // All the units and a terminating NUL; readers stop at the first NUL.
        const size_t length = text.size();
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (length + 1) * sizeof(wchar_t));
        if (!memory) return false;
        auto* units = static_cast<wchar_t*>(GlobalLock(memory));
        if (!units) {
            GlobalFree(memory);
            return false;
        }
        std::memcpy(units, text.data(), length * sizeof(wchar_t));
        units[length] = L'\0';
        GlobalUnlock(memory);
        // On success the clipboard owns the memory.
        if (!SetClipboardData(CF_UNICODETEXT, memory)) {
            GlobalFree(memory);
            return false;
        }
        setWhileOpen_.store(true);
        return true;
    }

    uint32_t SequenceNumber() override { return GetClipboardSequenceNumber(); }

    // The system keeps the clipboard's content when the program that put it
    // there ends: this program's text stays without anyone taking it over.
    ClipboardKeep KeepAfterExit() override {
        const uint32_t own = ownSequence_.load();
        return own != 0 && own == GetClipboardSequenceNumber() ? ClipboardKeep::Kept : ClipboardKeep::NotOurs;
    }

private:
    // UTF-8 bytes of the unit at index; a surrogate pair counts once, at its
    // first unit, and an unpaired surrogate as the U+FFFD it becomes.
    static size_t Utf8Length(const wchar_t* units, size_t index, size_t end) {
        const uint32_t unit = static_cast<uint16_t>(units[index]);
        if (unit < 0x80) return 1;
        if (unit < 0x800) return 2;
        const bool high = unit >= 0xD800 && unit < 0xDC00;
        const bool low = unit >= 0xDC00 && unit < 0xE000;
        if (high && index + 1 < end) {
            const uint32_t next = static_cast<uint16_t>(units[index + 1]);
            if (next >= 0xDC00 && next < 0xE000) return 4;
        }
        if (low && index > 0) {
            const uint32_t previous = static_cast<uint16_t>(units[index - 1]);
            if (previous >= 0xD800 && previous < 0xDC00) return 0;
        }
        return 3;
    }

    std::atomic<bool> setWhileOpen_{false};
    // 0 until this program has put text on the clipboard.
    std::atomic<uint32_t> ownSequence_{0};
};

}  // namespace

template <>
Clipboard& MachineService<Clipboard>() {
    static WindowsClipboard clipboard;
    return clipboard;
}

}  // namespace ksv::platform
