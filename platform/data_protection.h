// Protection of small secrets for this machine: what is protected here can be
// unprotected on this machine only. Statuses are last-error numbers
// (platform/status_codes.h, win32::k* and sec::k*); 0 is success.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "platform/secret_bytes.h"

namespace ksv::platform {

class DataProtection {
public:
    virtual ~DataProtection() = default;

    virtual uint32_t Protect(std::span<const uint8_t> plaintext, SecretBytes& blob) = 0;
    // A damaged blob gives win32::kInvalidData, one protected on another
    // machine (or before the machine's secret was replaced)
    // sec::kBadKeyState.
    virtual uint32_t Unprotect(std::span<const uint8_t> blob, SecretBytes& plaintext) = 0;
};

// The machine's data protection over the secret in secretFile, which is made
// on first protection when missing. Tests point it at a temporary file. Where
// the system keeps the machine's secret itself (DPAPI on Windows), secretFile
// is not used and DefaultMachineSecretFile is empty.
std::unique_ptr<DataProtection> MakeMachineDataProtection(std::filesystem::path secretFile);
// Where the machine's own secret lives (see the Linux backend); empty when
// this account has no place for it, in which case protection fails.
std::filesystem::path DefaultMachineSecretFile();

// The data protection in force: the machine's own unless a test installed
// another.
DataProtection& GetDataProtection();
// Installs a data protection for the whole process; null puts the machine's
// back.
void InstallDataProtection(DataProtection* protection);

}  // namespace ksv::platform
