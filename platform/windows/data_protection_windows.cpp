// Data protection on Windows: DPAPI in machine scope, with no description and
// no entropy of its own, so that any account of this machine can unprotect
// what another protected, and no account of another machine can. The system
// keeps the machine's secret itself: the secret file of the interface has no
// use here.
#include <windows.h>

#include <wincrypt.h>

#include <climits>

#include "platform/data_protection.h"
#include "platform/machine_services.h"
#include "platform/status_codes.h"

namespace ksv::platform {
namespace {

// Takes over a buffer that DPAPI returned: its bytes are copied into out, and
// the buffer is overwritten with zeros over its whole length before it goes
// back to the system.
void TakeOutput(DATA_BLOB& output, SecretBytes& out) {
    if (output.pbData) {
        out.assign(output.pbData, output.pbData + output.cbData);
        ZeroSecret(output.pbData, output.cbData);
        LocalFree(output.pbData);
    }
    output = DATA_BLOB{};
}

DATA_BLOB InputOf(std::span<const uint8_t> bytes) {
    return DATA_BLOB{static_cast<DWORD>(bytes.size()), const_cast<BYTE*>(bytes.data())};
}

class MachineDataProtection final : public DataProtection {
public:
    uint32_t Protect(std::span<const uint8_t> plaintext, SecretBytes& blob) override {
        SecretBytes().swap(blob);
        if (plaintext.size() > ULONG_MAX) return win32::kInvalidParameter;
        DATA_BLOB input = InputOf(plaintext);
        DATA_BLOB output{};
        if (!CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE, &output)) {
            const uint32_t error = GetLastError();
            TakeOutput(output, blob);
            SecretBytes().swap(blob);
            return error != 0 ? error : win32::kGenFailure;
        }
        TakeOutput(output, blob);
        return win32::kSuccess;
    }

    uint32_t Unprotect(std::span<const uint8_t> blob, SecretBytes& plaintext) override {
        SecretBytes().swap(plaintext);
        if (blob.size() > ULONG_MAX) return win32::kInvalidData;
        DATA_BLOB input = InputOf(blob);
        DATA_BLOB output{};
        if (!CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE, &output)) {
            const uint32_t error = GetLastError();
            TakeOutput(output, plaintext);
            SecretBytes().swap(plaintext);
            return error != 0 ? error : win32::kInvalidData;
        }
        TakeOutput(output, plaintext);
        return win32::kSuccess;
    }
};

}  // namespace

std::unique_ptr<DataProtection> MakeMachineDataProtection(std::filesystem::path) {
    return std::make_unique<MachineDataProtection>();
}

std::filesystem::path DefaultMachineSecretFile() { return {}; }

template <>
DataProtection& MachineService<DataProtection>() {
    static MachineDataProtection machine;
    return machine;
}

}  // namespace ksv::platform
