// The machine-wide application data folder on Windows: the ProgramData known
// folder, with the agent's own folder name below it.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/data_folder.h"
#include "platform/text.h"

namespace ksv::platform {

std::string DefaultDataFolder() {
    std::wstring folder;
    PWSTR path = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &path)) && path) {
        folder = path;
    }
    CoTaskMemFree(path);
    // The system's usual place, when the known folder cannot be asked for.
    if (folder.empty()) folder = L"C:\\ProgramData";
    for (wchar_t& unit : folder) {
        if (unit == L'\\') unit = L'/';
    }
    if (folder.back() == L'/') folder.pop_back();
    return Utf16ToUtf8(folder + L"/Kestrava");
}

}  // namespace ksv::platform
