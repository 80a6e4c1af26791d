#include "tests/support/wine.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace ksv::test {

bool RunningUnderWine() {
#if defined(_WIN32)
    // Wine's ntdll exports its version; Windows' does not.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

}  // namespace ksv::test
