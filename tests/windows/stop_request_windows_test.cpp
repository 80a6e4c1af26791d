// A stop request on Windows: the console's events name themselves in the
// log, only the first request counts, and a wait for a supporter ends with
// the request as a cancelled call.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/socket.h"
#include "platform/status_codes.h"
#include "platform/stop_request.h"

namespace ksv::platform {
namespace {

using Clock = std::chrono::steady_clock;

class StopRequest : public ::testing::Test {
protected:
    void SetUp() override { ResetStopRequestForTests(); }
    void TearDown() override { ResetStopRequestForTests(); }
};

TEST_F(StopRequest, TheFirstConsoleEventIsKeptAndNamed) {
    const struct {
        DWORD first;
        const char* text;
    } cases[] = {{CTRL_C_EVENT, "Ctrl+C received"},
                 {CTRL_BREAK_EVENT, "Ctrl+Break received"},
                 {CTRL_CLOSE_EVENT, "console close received"}};
    for (const auto& c : cases) {
        ResetStopRequestForTests();
        EXPECT_FALSE(StopRequested());
        EXPECT_EQ(StopRequestText(), "");
        RequestStopForSignal(static_cast<int>(c.first));
        RequestStopForSignal(CTRL_BREAK_EVENT);
        RequestStopForLostDisplay("elsewhere");
        EXPECT_TRUE(StopRequested());
        EXPECT_EQ(StopRequestText(), c.text);
    }
}

TEST_F(StopRequest, WakesAnAcceptThatWaitsForAPeer) {
    Sockets& sockets = GetSockets();
    const SocketHandle listener = sockets.OpenStream(AddressFamily::IPv4);
    ASSERT_NE(listener, kInvalidSocket);
    ASSERT_TRUE(sockets.Bind(listener, Ipv4Loopback(0)) && sockets.Listen(listener, 1));
    SocketHandle accepted = 0;
    int32_t error = 0;
    std::thread waiter([&] {
        accepted = sockets.Accept(listener);
        error = sockets.LastError();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = Clock::now();
    RequestStopForSignal(CTRL_C_EVENT);
    waiter.join();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(accepted, kInvalidSocket);
    EXPECT_EQ(error, wsa::kInterrupted);
    // Once asked, a new wait does not begin.
    EXPECT_EQ(sockets.Accept(listener), kInvalidSocket);
    EXPECT_EQ(sockets.LastError(), wsa::kInterrupted);
    sockets.Close(listener);
}

}  // namespace
}  // namespace ksv::platform
