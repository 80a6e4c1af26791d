// A real device identity for a whole test suite: made once in a temporary
// data directory under test data protection, and gone with the suite.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/temp_directory.h"
#include "transport/device_identity.h"

namespace ksv::test {

class SuiteIdentityTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    // Skips each test of a suite whose identity could not be made.
    void SetUp() override;

    // Valid from the suite's set-up to its tear-down.
    static agent::DeviceIdentity* identity;

private:
    static ScopedTestDataProtection* protection;
    static TempDirectory* directory;
};

}  // namespace ksv::test
