#include "app/tls_selftest_command.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "transport/connection.h"
#include "transport/device_identity.h"
#include "transport/session_setup.h"
#include "transport/session_sockets.h"
#include "transport/session_token.h"
#include "transport/tls_trace.h"

namespace ksv::agent {
namespace {

struct TlsSelftestCase {
    const char* label;
    std::string pin;
    std::string token;
    bool allowUnpinned;
    bool expectConnected;
};

constexpr int kCaseCount = 6;
// The listener's head start before the client connects.
constexpr std::chrono::milliseconds kListenerHeadStart{250};
// Should the listener still not be up, the client tries again this often,
// this many times, so that the server thread is never left in accept.
constexpr std::chrono::milliseconds kConnectRetryPause{250};
constexpr int kConnectAttempts = 20;
constexpr std::chrono::seconds kPayloadWait{5};

// "the quick brown fox " followed by the Hebrew word shalom in UTF-8.
constexpr uint8_t kPayload[] = {'t', 'h', 'e', ' ', 'q', 'u', 'i', 'c', 'k', ' ', 'b', 'r', 'o', 'w',
                                'n', ' ', 'f', 'o', 'x', ' ', 0xD7, 0xA9, 0xD7, 0x9C, 0xD7, 0x95, 0xD7, 0x9D};

// A text of the length of a real value that is certainly not that value.
std::string WrongValueLike(const std::string& real, char fill) {
    std::string wrong(real.size(), fill);
    if (wrong == real) wrong[0] = fill == 'a' ? 'b' : 'a';
    return wrong;
}

// What the server connection hands over to the waiting main thread.
struct PayloadInbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<uint8_t> received;
};

void OnSelftestPayload(PayloadInbox& inbox, std::vector<uint8_t>&& payload) {
    std::lock_guard<std::mutex> lock(inbox.mutex);
    inbox.received = std::move(payload);
    inbox.arrived.notify_all();
}

// With the inbox's mutex held: true once a payload is there, false after
// five seconds without one.
bool WaitForPayload(PayloadInbox& inbox, std::unique_lock<std::mutex>& lock) {
    const auto deadline = std::chrono::steady_clock::now() + kPayloadWait;
    return inbox.arrived.wait_until(lock, deadline, [&] { return !inbox.received.empty(); });
}

void SelftestAcceptThread(uint16_t port, const SessionSecurity& security, std::string& error,
                          std::unique_ptr<Connection>& slot, std::atomic<bool>& done) {
    slot = AcceptSession(port, true, security, error);
    done.store(true);
}

bool IsConnectFailure(const std::string& error) { return error.rfind("connect failed", 0) == 0; }

// The server never listened on the case's port (another program holds it, so
// the client may have reached that program instead): whatever came of the
// client, the case tested nothing and cannot pass.
bool ServerNeverListened(const std::string& error) {
    for (const char* call : {"socket failed", "bind failed", "listen failed"}) {
        if (error.rfind(call, 0) == 0) return true;
    }
    return false;
}

// A server thread still waiting in accept after the client gave up is woken
// by a connection that closes at once, so that it can be joined.
void WakeAcceptingServer(uint16_t port, const std::atomic<bool>& serverDone) {
    platform::Sockets& sockets = platform::GetSockets();
    for (int attempt = 0; attempt < kConnectAttempts && !serverDone.load(); ++attempt) {
        const platform::SocketHandle poke = sockets.OpenStream(platform::AddressFamily::IPv4);
        const bool reached = poke != platform::kInvalidSocket && sockets.Connect(poke, platform::Ipv4Loopback(port));
        if (poke != platform::kInvalidSocket) sockets.Close(poke);
        if (reached) return;
        platform::SleepFor(kConnectRetryPause);
    }
}

// Runs one case and prints its lines; the number of failures it counts.
int RunCase(const TlsSelftestCase& row, uint16_t port, const DeviceIdentity& identity, const std::string& token,
            std::chrono::milliseconds setupDeadline) {
    SessionSecurity serverSecurity;
    serverSecurity.identity = &identity;
    serverSecurity.token = token;
    serverSecurity.setupDeadline = setupDeadline;
    SessionSecurity clientSecurity;
    clientSecurity.setupDeadline = setupDeadline;
    clientSecurity.token = row.token;
    clientSecurity.pin = row.pin;
    clientSecurity.allowUnpinned = row.allowUnpinned;
    std::string serverError;
    std::string clientError;
    // The inbox outlives both connections: the server's reader uses it
    // until the connection is closed.
    PayloadInbox inbox;
    std::unique_ptr<Connection> server;
    std::unique_ptr<Connection> client;
    std::atomic<bool> serverDone{false};

    std::thread serverThread(SelftestAcceptThread, port, std::cref(serverSecurity), std::ref(serverError),
                             std::ref(server), std::ref(serverDone));
    platform::SleepFor(kListenerHeadStart);
    for (int attempt = 1;; ++attempt) {
        client = ConnectSession("127.0.0.1", port, clientSecurity, clientError);
        if (client || serverDone.load() || !IsConnectFailure(clientError) || attempt == kConnectAttempts) break;
        platform::SleepFor(kConnectRetryPause);
    }
    if (!client && IsConnectFailure(clientError)) WakeAcceptingServer(port, serverDone);
    serverThread.join();

    int failures = 0;
    const bool connected = server && client;
    const bool asExpected = connected == row.expectConnected && !ServerNeverListened(serverError);
    if (!asExpected) ++failures;
    std::printf("  %-28s %-9s %s\n", row.label, connected ? "connected" : "refused", asExpected ? "ok" : "UNEXPECTED");
    if (!connected) {
        if (!clientError.empty()) std::printf("      client: %s\n", clientError.c_str());
        if (!serverError.empty()) std::printf("      server: %s\n", serverError.c_str());
    }
    std::fflush(stdout);

    if (connected && row.expectConnected) {
        server->Start([&inbox](Channel, std::vector<uint8_t>&& payload) { OnSelftestPayload(inbox, std::move(payload)); });
        client->Start([](Channel, std::vector<uint8_t>&&) {});
        client->Send(Channel::Control, kPayload);
        bool intact = false;
        {
            std::unique_lock<std::mutex> lock(inbox.mutex);
            intact = WaitForPayload(inbox, lock) &&
                     std::equal(inbox.received.begin(), inbox.received.end(), std::begin(kPayload), std::end(kPayload));
        }
        if (!intact) ++failures;
        std::printf("      payload round trip: %s\n", intact ? "intact" : "CORRUPTED");
        std::fflush(stdout);
    }

    if (client) client->Close();
    if (server) server->Close();
    client.reset();
    server.reset();
    return failures;
}

}  // namespace

int TlsSelftestCommand(uint16_t basePort, const std::wstring& dataDir, std::chrono::milliseconds setupDeadline) {
    std::string error;
    if (!NetStartup(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    TlsTraceEnabled.store(true);
    std::unique_ptr<DeviceIdentity> identity = LoadOrCreateDeviceIdentity(dataDir, error);
    if (!identity) {
        std::fprintf(stderr, "no device identity: %s\n", error.c_str());
        NetCleanup();
        return 1;
    }
    // A case port of 0 would listen where the client cannot find it.
    if (basePort > 65535 - kCaseCount) {
        std::fprintf(stderr, "the six tls-selftest ports above --port %u must stay below 65536\n",
                     static_cast<unsigned>(basePort));
        NetCleanup();
        return 1;
    }
    const std::string token = GenerateSessionToken();
    std::printf("device id : %s\ntoken     : %s\n\n", identity->deviceId.c_str(), token.c_str());
    std::fflush(stdout);

    const std::string& deviceId = identity->deviceId;
    const TlsSelftestCase cases[kCaseCount] = {
        {"correct pin and token", deviceId, token, false, true},
        {"wrong token", deviceId, WrongValueLike(token, 'a'), false, false},
        {"empty token", deviceId, "", false, false},
        {"wrong pin", WrongValueLike(deviceId, 'a'), token, false, false},
        {"no pin, not allowed", "", token, false, false},
        {"no pin, explicitly allowed", "", token, true, true},
    };
    int failures = 0;
    for (int i = 0; i < kCaseCount; ++i) {
        failures += RunCase(cases[i], static_cast<uint16_t>(basePort + i + 1), *identity, token, setupDeadline);
    }
    NetCleanup();
    std::printf("\n%s\n", failures == 0 ? "TLS SELFTEST OK" : "TLS SELFTEST FAILED");
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}

}  // namespace ksv::agent
