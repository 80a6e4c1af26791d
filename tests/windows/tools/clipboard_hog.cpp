// A test helper for the Wine session test: a program that hangs while it owns
// the clipboard. It puts a text on the clipboard with a window of its own as
// the owner, prints "ready", and then stops pumping messages for the number
// of seconds given as its argument (30 without one): every message sent to
// its window (WM_DESTROYCLIPBOARD, WM_RENDERFORMAT, the clipboard requests
// of other programs) waits that long. Exits with 1 when it could not take
// the clipboard.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY);  // LF stays LF
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    HWND owner = CreateWindowExW(0, L"STATIC", L"ksv clipboard hog", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
    bool opened = false;
    for (int attempt = 0; owner && attempt < 50 && !opened; ++attempt) {
        opened = OpenClipboard(owner) != FALSE;
        if (!opened) Sleep(20);
    }
    if (!opened) {
        std::puts("the clipboard stayed busy");
        return 1;
    }
    static const wchar_t kText[] = L"held by a hung program";
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, sizeof kText);
    bool set = false;
    if (memory) {
        if (void* units = GlobalLock(memory)) {
            std::memcpy(units, kText, sizeof kText);
            GlobalUnlock(memory);
            EmptyClipboard();
            set = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
        }
        if (!set) GlobalFree(memory);
    }
    CloseClipboard();
    if (!set) {
        std::puts("the text was refused");
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    // Hung: no message of the window's is handled from here on.
    Sleep(static_cast<DWORD>(seconds) * 1000);
    return 0;
}
