// A TLS peer that breaks the stream on purpose, before it presents its
// session token and once its session runs: a request to renegotiate, and a
// record whose bytes were changed on the way. Each end says why, in the
// set-up's error or in the connection's one line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>

#include "tests/support/free_port.h"
#include "tests/support/openssl_tls_client.h"
#include "tests/support/suite_identity.h"
#include "tests/transport/transport_test_helpers.h"
#include "transport/send_all.h"
#include "transport/session_setup.h"
#include "transport/session_sockets.h"

namespace ksv::agent {
namespace {

using ::testing::HasSubstr;

const std::string kToken = "the-session-token";
// Point length, point, signature length, signature.
constexpr size_t kBindingSize = 2 + 65 + 2 + 64;

std::vector<uint8_t> TokenMessage(const std::string& token) {
    std::vector<uint8_t> message = {static_cast<uint8_t>(token.size() >> 8), static_cast<uint8_t>(token.size())};
    message.insert(message.end(), token.begin(), token.end());
    return message;
}

class TlsSessionEndTest : public test::SuiteIdentityTest {};

TEST_F(TlsSessionEndTest, ABrokenStreamSaysWhyBeforeAndAfterTheToken) {
    struct Fault {
        const char* name;
        // Breaks the stream from the client's side.
        std::function<bool(test::OpenSslTlsClient&, platform::SocketHandle)> act;
        std::string reason;
    };
    const Fault faults[] = {
        {"renegotiation", [](test::OpenSslTlsClient& client, platform::SocketHandle) { return client.Renegotiate(); },
         "the peer asked to renegotiate TLS, which is refused"},
        {"tampered record",
         [](test::OpenSslTlsClient& client, platform::SocketHandle socket) {
             const std::vector<uint8_t> frame = test::FrameBytes(0, 2, std::vector<uint8_t>{'{', '}'});
             std::vector<uint8_t> record = client.Seal(frame);
             if (record.empty()) return false;
             record[record.size() - 3] ^= 0x40;
             return SendAll(socket, record.data(), record.size());
         },
         "the peer sent a TLS record that is malformed or fails its integrity check"},
    };
    platform::Sockets& sockets = platform::GetSockets();
    for (const Fault& fault : faults) {
        for (const bool afterToken : {false, true}) {
            SCOPED_TRACE(std::string(fault.name) + (afterToken ? " after the token" : " before the token"));
            const uint16_t port = test::FreeLoopbackPort();
            SessionSecurity security;
            security.identity = identity;
            security.token = kToken;
            std::string error;
            auto accepted = std::async(std::launch::async, [&] { return AcceptSession(port, true, security, error); });
            const platform::SocketHandle raw = sockets.OpenStream(platform::AddressFamily::IPv4);
            ASSERT_TRUE(WaitUntil([&] { return sockets.Connect(raw, platform::Ipv4Loopback(port)); }));
            ConfigureSocket(raw);
            {
                test::OpenSslTlsClient client(raw);
                ASSERT_TRUE(client.Handshake());
                std::vector<uint8_t> binding;
                ASSERT_TRUE(client.Read(kBindingSize, binding));
                if (!afterToken) {
                    ASSERT_TRUE(fault.act(client, raw));
                    EXPECT_EQ(accepted.get(), nullptr);
                    EXPECT_EQ(error, "the peer did not present a session token: " + fault.reason);
                } else {
                    ASSERT_TRUE(client.Write(TokenMessage(kToken)));
                    std::unique_ptr<Connection> connection = accepted.get();
                    ASSERT_NE(connection, nullptr) << error;
                    ::testing::internal::CaptureStdout();
                    connection->Start({});
                    ASSERT_TRUE(fault.act(client, raw));
                    EXPECT_TRUE(WaitUntil([&] { return !connection->open.load(); }));
                    connection->Close();
                    EXPECT_THAT(::testing::internal::GetCapturedStdout(),
                                HasSubstr(" WRN [transport] " + fault.reason + "; closing the session\n"));
                }
            }
            sockets.Close(raw);
        }
    }
}

}  // namespace
}  // namespace ksv::agent
