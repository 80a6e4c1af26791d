// Schannel behind the TLS engine. Its client side runs under Wine: the first
// flight is checked there, and a whole session against an outside TLS 1.2
// server when KSV_TLS_PEER_PORT names one on 127.0.0.1 that sends each line
// back reversed, and whose certificate KSV_TLS_PEER_CERT_DER holds in DER.
// Its server side needs keys of the key storage, which Wine 8 cannot make, so
// the loopback of both sides runs on Windows only.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/certificates.h"
#include "platform/key_storage.h"
#include "platform/status_codes.h"
#include "platform/tls_engine.h"
#include "tests/support/wine.h"

namespace ksv::platform {
namespace {

using namespace sec;

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::unique_ptr<TlsContext> NewClient() {
    std::unique_ptr<TlsContext> client;
    EXPECT_EQ(GetTlsEngine().AcquireClientCredentials("kestrava", client), kTlsOk);
    return client;
}

// The extensions of a ClientHello record by type; empty when the record is
// no whole ClientHello.
std::map<uint16_t, std::vector<uint8_t>> HelloExtensions(const std::vector<uint8_t>& record) {
    std::map<uint16_t, std::vector<uint8_t>> extensions;
    size_t at = 5 + 4 + 2 + 32;  // record and handshake headers, version, random
    auto u8 = [&](size_t i) -> size_t { return i < record.size() ? record[i] : 0; };
    auto u16 = [&](size_t i) -> size_t { return (u8(i) << 8) | u8(i + 1); };
    at += 1 + u8(at);   // session id
    at += 2 + u16(at);  // cipher suites
    at += 1 + u8(at);   // compression methods
    const size_t end = at + 2 + u16(at);
    if (end != record.size()) return {};
    for (at += 2; at + 4 <= end;) {
        const size_t length = u16(at + 2);
        if (at + 4 + length > end) return {};
        extensions[static_cast<uint16_t>(u16(at))].assign(record.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                                          record.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
        at += 4 + length;
    }
    return extensions;
}

TEST(WindowsTlsEngine, TheClientOffersTls12AloneWithTheServerName) {
    std::unique_ptr<TlsContext> client = NewClient();
    ASSERT_TRUE(client);
    const TlsStepResult hello = client->HandshakeStep({});
    EXPECT_EQ(hello.status, kTlsContinueNeeded);
    ASSERT_GT(hello.output.size(), 43u);
    // A handshake record holding a ClientHello of version 3.3.
    EXPECT_EQ(hello.output[0], 22);
    EXPECT_EQ(hello.output[5], 1);
    EXPECT_EQ(hello.output[9], 3);
    EXPECT_EQ(hello.output[10], 3);
    const auto extensions = HelloExtensions(hello.output);
    ASSERT_TRUE(extensions.count(0)) << "no server name";
    const std::vector<uint8_t>& serverName = extensions.at(0);
    EXPECT_EQ(std::string(serverName.begin() + std::min<size_t>(5, serverName.size()), serverName.end()), "kestrava");
    // supported_versions would offer TLS 1.3.
    EXPECT_FALSE(extensions.count(43));
}

TEST(WindowsTlsEngine, BytesThatAreNoTlsEndTheHandshakeAndNothingDecryptsBeforeIt) {
    std::unique_ptr<TlsContext> client = NewClient();
    ASSERT_TRUE(client);
    std::vector<uint8_t> plain;
    size_t extra = 0;
    EXPECT_EQ(client->Decrypt(Bytes("hello"), plain, extra), kTlsInvalidHandle);
    ASSERT_EQ(client->HandshakeStep({}).status, kTlsContinueNeeded);
    const TlsStepResult garbage = client->HandshakeStep(Bytes("HTTP/1.1 400 Bad Request\r\n\r\n"));
    EXPECT_TRUE(TlsFailed(garbage.status)) << std::hex << garbage.status;
    TlsStreamSizes sizes;
    EXPECT_NE(client->QueryStreamSizes(sizes), kTlsOk);
}

// Runs handshake steps over a connected socket until the tunnel is up.
uint32_t HandshakeOverSocket(TlsContext& context, SOCKET socket, std::vector<uint8_t>& rest) {
    TlsStepResult step = context.HandshakeStep({});
    std::vector<uint8_t> input;
    for (;;) {
        if (!step.output.empty() &&
            send(socket, reinterpret_cast<const char*>(step.output.data()), static_cast<int>(step.output.size()), 0) <=
                0) {
            return kTlsInternalError;
        }
        if (step.restType == TlsRestType::Extra) {
            input.erase(input.begin(), input.end() - static_cast<std::ptrdiff_t>(step.restSize));
        } else if (step.status != kTlsIncompleteMessage) {
            input.clear();
        }
        if (step.status == kTlsOk) {
            rest = input;
            return kTlsOk;
        }
        if (TlsFailed(step.status) && step.status != kTlsIncompleteMessage) return step.status;
        if (input.empty() || step.status == kTlsIncompleteMessage) {
            char buffer[16384];
            const int got = recv(socket, buffer, sizeof buffer, 0);
            if (got <= 0) return kTlsInternalError;
            input.insert(input.end(), buffer, buffer + got);
        }
        step = context.HandshakeStep(input);
    }
}

TEST(WindowsTlsEngine, AClientSessionWithAnOutsideServer) {
    const char* port = std::getenv("KSV_TLS_PEER_PORT");
    if (!port) GTEST_SKIP() << "KSV_TLS_PEER_PORT names no TLS 1.2 server to talk to";
    WSADATA wsa{};
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(std::atoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    std::unique_ptr<TlsContext> client = NewClient();
    ASSERT_TRUE(client);
    std::vector<uint8_t> cipher;
    ASSERT_EQ(HandshakeOverSocket(*client, socket, cipher), kTlsOk);
    TlsStreamSizes sizes;
    ASSERT_EQ(client->QueryStreamSizes(sizes), kTlsOk);
    EXPECT_GT(sizes.maximumMessage, 0u);
    EXPECT_GT(sizes.header + sizes.trailer, 0u);

    if (const char* file = std::getenv("KSV_TLS_PEER_CERT_DER")) {
        std::ifstream stream(file, std::ios::binary);
        const std::vector<uint8_t> expected((std::istreambuf_iterator<char>(stream)), {});
        std::vector<uint8_t> presented;
        ASSERT_EQ(client->PeerCertificate(presented), kTlsOk);
        EXPECT_EQ(presented, expected);
    }

    // The server sends each line back reversed.
    std::vector<uint8_t> record;
    ASSERT_EQ(client->Encrypt(Bytes("kestrava\n"), record), kTlsOk);
    // One record: at least its 5-byte header and the data, at most the
    // largest header and trailer around it.
    EXPECT_GT(record.size(), 5u + 9u);
    EXPECT_LE(record.size(), sizes.header + 9 + sizes.trailer);
    EXPECT_EQ(record[0], 23);
    ASSERT_EQ(send(socket, reinterpret_cast<const char*>(record.data()), static_cast<int>(record.size()), 0),
              static_cast<int>(record.size()));
    std::vector<uint8_t> plain;
    while (plain.size() < 9) {
        size_t extra = 0;
        const uint32_t status = cipher.empty() ? kTlsIncompleteMessage : client->Decrypt(cipher, plain, extra);
        if (status == kTlsOk) {
            cipher.erase(cipher.begin(), cipher.end() - static_cast<std::ptrdiff_t>(extra));
            continue;
        }
        ASSERT_EQ(status, kTlsIncompleteMessage);
        char buffer[16384];
        const int got = recv(socket, buffer, sizeof buffer, 0);
        ASSERT_GT(got, 0);
        cipher.insert(cipher.end(), buffer, buffer + got);
    }
    EXPECT_EQ(std::string(plain.begin(), plain.end()), "avartsek\n");

    std::vector<uint8_t> alert;
    ASSERT_EQ(client->CloseAlert(alert), kTlsOk);
    EXPECT_FALSE(alert.empty());
    closesocket(socket);
    WSACleanup();
}

// Both sides in memory, with a key of the key storage and its certificate.
TEST(WindowsTlsEngine, ServerAndClientTalkAndTheClientSeesTheServersCertificate) {
    KeyStorage& storage = GetKeyStorage();
    KeyProviderHandle provider = 0;
    ASSERT_EQ(storage.OpenProvider(provider), kSuccess);
    KeyHandle key = 0;
    const std::wstring name = L"Kestrava-TLS-engine-test-" + std::to_wstring(GetCurrentProcessId());
    const uint32_t created = storage.CreateKey(provider, name, true, key);
    if (created == kNotSupported && test::RunningUnderWine()) {
        storage.FreeProvider(provider);
        GTEST_SKIP() << "Wine's NCrypt makes no ECDSA keys";
    }
    ASSERT_EQ(created, kSuccess);
    ASSERT_EQ(storage.FinalizeKey(key), kSuccess);
    Certificates& certificates = GetCertificates();
    size_t size = 0;
    ASSERT_EQ(certificates.EncodeX500Name(L"CN=abcdefghijklmnop", {}, size), win32::kSuccess);
    std::vector<uint8_t> name509(size);
    ASSERT_EQ(certificates.EncodeX500Name(L"CN=abcdefghijklmnop", name509, size), win32::kSuccess);
    const UtcTime now = CurrentUtcTime();
    UtcTime later = now;
    later.year += 10;
    if (later.month == 2 && later.day == 29) later.day = 28;
    Certificate certificate;
    ASSERT_EQ(certificates.CreateSelfSigned(key, name509, now, later, certificate), win32::kSuccess);

    std::unique_ptr<TlsContext> server;
    ASSERT_EQ(GetTlsEngine().AcquireServerCredentials(key, certificate.der, server), kTlsOk);
    std::unique_ptr<TlsContext> client = NewClient();
    ASSERT_TRUE(client);

    TlsStepResult toServer = client->HandshakeStep({});
    bool serverDone = false;
    bool clientDone = false;
    for (int round = 0; round < 10 && !(serverDone && clientDone); ++round) {
        TlsStepResult toClient = server->HandshakeStep(toServer.output);
        ASSERT_FALSE(TlsFailed(toClient.status)) << std::hex << toClient.status;
        serverDone = toClient.status == kTlsOk;
        if (toClient.output.empty()) break;
        toServer = client->HandshakeStep(toClient.output);
        ASSERT_FALSE(TlsFailed(toServer.status)) << std::hex << toServer.status;
        clientDone = toServer.status == kTlsOk;
        if (toServer.output.empty()) break;
    }
    ASSERT_TRUE(serverDone && clientDone);

    std::vector<uint8_t> presented;
    ASSERT_EQ(client->PeerCertificate(presented), kTlsOk);
    EXPECT_EQ(presented, certificate.der);

    std::vector<uint8_t> record, plain;
    ASSERT_EQ(server->Encrypt(Bytes("device binding"), record), kTlsOk);
    size_t extra = 1;
    ASSERT_EQ(client->Decrypt(record, plain, extra), kTlsOk);
    EXPECT_EQ(extra, 0u);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), "device binding");
    // A partial record is left for more bytes.
    EXPECT_EQ(client->Decrypt(std::span(record).first(record.size() - 1), plain, extra), kTlsIncompleteMessage);

    std::vector<uint8_t> alert;
    ASSERT_EQ(client->CloseAlert(alert), kTlsOk);
    plain.clear();
    EXPECT_EQ(server->Decrypt(alert, plain, extra), kTlsContextExpired);

    server.reset();
    ASSERT_EQ(storage.DeleteKey(key), kSuccess);
    storage.FreeProvider(provider);
}

}  // namespace
}  // namespace ksv::platform
