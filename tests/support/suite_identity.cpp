#include "tests/support/suite_identity.h"

#include <string>

#include "tests/support/wine.h"

namespace ksv::test {

agent::DeviceIdentity* SuiteIdentityTest::identity = nullptr;
ScopedTestDataProtection* SuiteIdentityTest::protection = nullptr;
TempDirectory* SuiteIdentityTest::directory = nullptr;

void SuiteIdentityTest::SetUpTestSuite() {
    protection = new ScopedTestDataProtection();
    directory = new TempDirectory();
    std::string error;
    identity = agent::LoadOrCreateDeviceIdentity(directory->Wide(), error).release();
    // Wine's key storage makes no ECDSA keys: there the tests are skipped.
    if (!identity && RunningUnderWine()) return;
    ASSERT_NE(identity, nullptr) << error;
}

void SuiteIdentityTest::SetUp() {
    if (!identity) GTEST_SKIP() << "no device identity";
}

void SuiteIdentityTest::TearDownTestSuite() {
    delete identity;
    identity = nullptr;
    delete directory;
    directory = nullptr;
    delete protection;
    protection = nullptr;
}

}  // namespace ksv::test
