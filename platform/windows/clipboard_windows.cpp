// The clipboard on Windows: OpenClipboard without an owner window, text as
// CF_UNICODETEXT in movable global memory, and the system's own sequence
// number.
#include <windows.h>

#include <cstring>

#include "platform/clipboard.h"
#include "platform/machine_services.h"

namespace ksv::platform {
namespace {

class WindowsClipboard final : public Clipboard {
public:
    bool Open() override { return OpenClipboard(nullptr) != FALSE; }
    void Close() override { CloseClipboard(); }

    std::optional<std::wstring> ReadText() override {
        HANDLE data = GetClipboardData(CF_UNICODETEXT);
        if (!data) return std::nullopt;
        const auto* units = static_cast<const wchar_t*>(GlobalLock(data));
        if (!units) return std::nullopt;
        // The text ends at its first NUL or with its memory block, whichever
        // comes first: a block without a NUL is not read past its end.
        const size_t capacity = GlobalSize(data) / sizeof(wchar_t);
        size_t length = 0;
        while (length < capacity && units[length] != L'\0') ++length;
        std::wstring text(units, length);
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
        return true;
    }

    uint32_t SequenceNumber() override { return GetClipboardSequenceNumber(); }
};

}  // namespace

template <>
Clipboard& MachineService<Clipboard>() {
    static WindowsClipboard clipboard;
    return clipboard;
}

}  // namespace ksv::platform
