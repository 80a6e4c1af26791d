#include "common/format_failure.h"

#include <gtest/gtest.h>

namespace ksv::agent {
namespace {

TEST(FormatFailure, CallNameAndEightUpperCaseHexDigits) {
    EXPECT_EQ(FormatFailure("NCryptCreatePersistedKey", 0x8009000B), "NCryptCreatePersistedKey failed (0x8009000B)");
    EXPECT_EQ(FormatFailure("SetNamedSecurityInfo", 2), "SetNamedSecurityInfo failed (0x00000002)");
    EXPECT_EQ(FormatFailure("X", 0xFFFFFFFF), "X failed (0xFFFFFFFF)");
    EXPECT_EQ(FormatFailure("X", 0xabcdef), "X failed (0x00ABCDEF)");
}

}  // namespace
}  // namespace ksv::agent
