// A test helper for the Wine session test: a focused window that writes every
// character it receives (WM_CHAR) to standard output as UTF-8. Synthetic key
// events reach the foreground window of the desktop, so this is where the
// agent's typing can be seen. Prints "ready" once it has the focus and ends
// after the number of characters given as its argument, or after 30 seconds.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/text.h"

namespace {

int expected = 0;
int received = 0;

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CHAR: {
        const wchar_t unit = static_cast<wchar_t>(wParam);
        const std::string text = ksv::platform::Utf16ToUtf8(std::wstring_view(&unit, 1));
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        if (++received >= expected) PostQuitMessage(0);
        return 0;
    }
    case WM_TIMER:
        PostQuitMessage(1);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

int main(int argc, char** argv) {
    expected = argc > 1 ? std::atoi(argv[1]) : 1;
    _setmode(_fileno(stdout), _O_BINARY);  // LF stays LF
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"KsvKeyEcho";
    if (!RegisterClassW(&windowClass)) return 2;
    HWND window = CreateWindowExW(WS_EX_TOPMOST, L"KsvKeyEcho", L"ksv key echo", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                                  100, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (!window) return 2;
    SetTimer(window, 1, 30000, nullptr);
    MSG message;
    // Until the window is the one that receives the keyboard.
    for (int attempt = 0; attempt < 200 && GetForegroundWindow() != window; ++attempt) {
        SetForegroundWindow(window);
        SetFocus(window);
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        Sleep(25);
    }
    std::puts(GetForegroundWindow() == window ? "ready" : "not focused");
    std::fflush(stdout);
    int result = 0;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    result = static_cast<int>(message.wParam);
    std::puts("");
    return result;
}
