#include "platform/windows/key_name_windows.h"

#include <windows.h>

#include <ncrypt.h>

namespace ksv::platform::windows_backend {

std::wstring StoredKeyName(KeyHandle key) {
    if (!key) return {};
    const NCRYPT_HANDLE handle = static_cast<NCRYPT_HANDLE>(key);
    DWORD size = 0;
    if (NCryptGetProperty(handle, NCRYPT_NAME_PROPERTY, nullptr, 0, &size, 0) != ERROR_SUCCESS ||
        size < sizeof(wchar_t)) {
        return {};
    }
    std::wstring name(size / sizeof(wchar_t), L'\0');
    if (NCryptGetProperty(handle, NCRYPT_NAME_PROPERTY, reinterpret_cast<PBYTE>(name.data()),
                          static_cast<DWORD>(name.size() * sizeof(wchar_t)), &size, 0) != ERROR_SUCCESS) {
        return {};
    }
    name.resize(size / sizeof(wchar_t));
    while (!name.empty() && name.back() == L'\0') name.pop_back();
    return name;
}

}  // namespace ksv::platform::windows_backend
