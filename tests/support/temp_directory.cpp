#include "tests/support/temp_directory.h"

#include <random>
#include <stdexcept>
#include <system_error>

#include "platform/text.h"

namespace ksv::test {

TempDirectory::TempDirectory() {
    // A random name that nobody else holds: creating it must succeed, so a
    // name that exists already is simply drawn again.
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "ksv-test-";
        for (int i = 0; i < 12; ++i) name += kDigits[random() % 36];
        std::error_code error;
        if (std::filesystem::create_directory(base / name, error)) {
            path_ = base / name;
            return;
        }
        if (error) throw std::runtime_error("cannot create a temporary directory: " + error.message());
    }
    throw std::runtime_error("cannot find a free temporary directory name");
}

TempDirectory::~TempDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::wstring TempDirectory::Wide(const std::filesystem::path& relative) const {
    const std::u8string utf8 = (relative.empty() ? path_ : path_ / relative).u8string();
    return platform::Utf8ToUtf16(std::string(utf8.begin(), utf8.end()));
}

ScopedTestDataProtection::ScopedTestDataProtection()
    : protection_(platform::MakeMachineDataProtection(secretFile())) {
    platform::InstallDataProtection(protection_.get());
}

ScopedTestDataProtection::~ScopedTestDataProtection() { platform::InstallDataProtection(nullptr); }

}  // namespace ksv::test
