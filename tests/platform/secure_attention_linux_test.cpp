#include <gtest/gtest.h>

#include "platform/secure_attention.h"

namespace ksv::platform {
namespace {

// X has no sequence that only the system may raise: the request finds no
// library to raise it with, every time.
TEST(SecureAttentionLinuxTest, ReportsTheLibraryAsMissing) {
    EXPECT_EQ(GetSecureAttention().Raise(), SecureAttentionResult::LibraryMissing);
    EXPECT_EQ(GetSecureAttention().Raise(), SecureAttentionResult::LibraryMissing);
}

}  // namespace
}  // namespace ksv::platform
