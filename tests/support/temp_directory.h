// A fresh directory under the system's temporary folder, removed with
// everything in it when the object dies.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/data_protection.h"

namespace ksv::test {

class TempDirectory {
public:
    TempDirectory();
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::wstring Wide(const std::filesystem::path& relative = {}) const;

private:
    std::filesystem::path path_;
};

// The machine's data protection over a secret in its own temporary folder,
// installed for the life of the object, so that tests never touch the real
// machine secret.
class ScopedTestDataProtection {
public:
    ScopedTestDataProtection();
    ~ScopedTestDataProtection();
    ScopedTestDataProtection(const ScopedTestDataProtection&) = delete;
    ScopedTestDataProtection& operator=(const ScopedTestDataProtection&) = delete;

    std::filesystem::path secretFile() const { return folder_.path() / "machine" / "machine.key"; }
    platform::DataProtection& protection() { return *protection_; }

private:
    TempDirectory folder_;
    std::unique_ptr<platform::DataProtection> protection_;
};

}  // namespace ksv::test
