// Winsock must be started in every process that opens a socket; the agent's
// commands do it themselves, the test programs once for all their tests.
#include <gtest/gtest.h>

#include "platform/socket.h"

namespace {

class WinsockEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        int32_t code = 0;
        ASSERT_TRUE(ksv::platform::GetSockets().Startup(code)) << "WSAStartup failed with " << code;
    }
    void TearDown() override { ksv::platform::GetSockets().Cleanup(); }
};

const ::testing::Environment* const winsock = ::testing::AddGlobalTestEnvironment(new WinsockEnvironment);

}  // namespace
