// The secure attention sequence on Windows: SendSAS of the system library
// "sas.dll", loaded by name for each request and released afterwards. The
// library is looked for in the system folder alone: sas.dll is no known DLL,
// so a plain load would take a file of that name from the program's own
// folder first.
#include <windows.h>

#include "platform/machine_services.h"
#include "platform/secure_attention.h"

namespace ksv::platform {
namespace {

// VOID WINAPI SendSAS(BOOL AsUser), as sas.dll exports it.
using SendSasFunction = void(WINAPI*)(BOOL);

class WindowsSecureAttention final : public SecureAttention {
public:
    SecureAttentionResult Raise() override {
        HMODULE library = LoadLibraryExW(L"sas.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!library) return SecureAttentionResult::LibraryMissing;
        auto sendSas = reinterpret_cast<SendSasFunction>(reinterpret_cast<void*>(GetProcAddress(library, "SendSAS")));
        SecureAttentionResult result = SecureAttentionResult::EntryMissing;
        if (sendSas) {
            // As a service would, not on behalf of the user; the call tells
            // nothing of what came of it.
            sendSas(FALSE);
            result = SecureAttentionResult::Requested;
        }
        FreeLibrary(library);
        return result;
    }
};

}  // namespace

template <>
SecureAttention& MachineService<SecureAttention>() {
    static WindowsSecureAttention secureAttention;
    return secureAttention;
}

}  // namespace ksv::platform
