#include "tests/support/temp_directory.h"

#include <stdlib.h>

#include <stdexcept>

#include "platform/text.h"

namespace ksv::test {

TempDirectory::TempDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ksv-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDirectory::~TempDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::wstring TempDirectory::Wide(const std::filesystem::path& relative) const {
    return platform::Utf8ToUtf16((relative.empty() ? path_ : path_ / relative).string());
}

ScopedTestDataProtection::ScopedTestDataProtection()
    : protection_(platform::MakeMachineDataProtection(secretFile())) {
    platform::InstallDataProtection(protection_.get());
}

ScopedTestDataProtection::~ScopedTestDataProtection() { platform::InstallDataProtection(nullptr); }

}  // namespace ksv::test
