// The TLS client road on Windows as a whole: Schannel's handshake, the device
// binding checked with BCrypt against the pin, the session token, and framed
// channels, against an agent that serves on another platform. Under Wine it
// runs when KSV_PEER_AGENT_PORT, KSV_PEER_AGENT_TOKEN and KSV_PEER_AGENT_PIN
// name a "ksv-agent serve" on 127.0.0.1 (the Linux agent; Wine's Schannel
// cannot serve), which gives one session and then ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "transport/session_setup.h"

namespace ksv::agent {
namespace {

TEST(WindowsTlsSessionClient, ASessionWithAPinnedAgentCarriesControlAndTiles) {
    const char* port = std::getenv("KSV_PEER_AGENT_PORT");
    const char* token = std::getenv("KSV_PEER_AGENT_TOKEN");
    const char* pin = std::getenv("KSV_PEER_AGENT_PIN");
    if (!port || !token || !pin) GTEST_SKIP() << "no serving agent named by KSV_PEER_AGENT_*";
    SessionSecurity security;
    security.token = token;
    security.pin = pin;
    std::string error;
    std::unique_ptr<Connection> connection =
        ConnectSession("127.0.0.1", static_cast<uint16_t>(std::atoi(port)), security, error);
    ASSERT_TRUE(connection) << error;
    std::atomic<int> control{0};
    std::atomic<int> tiles{0};
    connection->Start([&](Channel channel, std::vector<uint8_t>&&) {
        if (channel == Channel::Control) ++control;
        if (channel == Channel::Tiles) ++tiles;
    });
    // The agent announces its monitors, then streams the first frame.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((control == 0 || tiles == 0) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    connection->Close();
    EXPECT_GT(control.load(), 0);
    EXPECT_GT(tiles.load(), 0);
}

}  // namespace
}  // namespace ksv::agent
