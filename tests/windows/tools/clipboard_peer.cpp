// A test helper for the Wine session test: another Windows program on the
// agent's clipboard. It prints the clipboard's text as UTF-8 on one line,
// then empties the clipboard (which sends WM_DESTROYCLIPBOARD to the owner,
// if there still is one) and prints how long that took:
//   text: <the text>
//   emptied in <N> ms
// Exits with 1 when the clipboard cannot be opened within about a second.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "platform/text.h"

int main() {
    _setmode(_fileno(stdout), _O_BINARY);  // LF stays LF
    bool opened = false;
    for (int attempt = 0; attempt < 50 && !opened; ++attempt) {
        opened = OpenClipboard(nullptr) != FALSE;
        if (!opened) Sleep(20);
    }
    if (!opened) {
        std::puts("the clipboard stayed busy");
        return 1;
    }
    std::string text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data))) {
            text = ksv::platform::Utf16ToUtf8(units);
            GlobalUnlock(data);
        }
    }
    std::printf("text: %s\n", text.c_str());
    const ULONGLONG start = GetTickCount64();
    EmptyClipboard();
    const ULONGLONG took = GetTickCount64() - start;
    CloseClipboard();
    std::printf("emptied in %llu ms\n", took);
    return 0;
}
