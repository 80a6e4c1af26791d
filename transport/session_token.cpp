#include "transport/session_token.h"

#include <array>
#include <cstdint>

#include "common/base_encoding.h"
#include "common/logger.h"
#include "platform/crypto.h"
#include "platform/status_codes.h"

namespace ksv::agent {
namespace {

constexpr size_t kRandomBytes = 32;
constexpr size_t kTokenLength = 26;

}  // namespace

std::string GenerateSessionToken() {
    std::array<uint8_t, kRandomBytes> random{};
    if (platform::GetCrypto().GenerateRandom(random) != platform::sec::kSuccess) return "";
    return Base32Encode(random).substr(0, kTokenLength);
}

bool ReadSessionToken(SecureChannel& channel, std::string& token) {
    Logger::Instance().Write("INF", "[transport] waiting for the session token");
    uint8_t header[2];
    if (!channel.Receive(header, sizeof header)) return false;
    const size_t length = (size_t{header[0]} << 8) | header[1];
    if (length > kMaxSessionTokenBytes) return false;
    token.assign(length, '\0');
    if (length == 0) return true;
    return channel.Receive(reinterpret_cast<uint8_t*>(token.data()), length);
}

bool SessionTokensEqual(std::string_view presented, std::string_view expected) {
    if (presented.size() != expected.size()) return false;
    // volatile keeps the compiler from turning the loop into an early exit.
    volatile uint8_t difference = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        difference = difference | static_cast<uint8_t>(presented[i] ^ expected[i]);
    }
    return difference == 0;
}

bool CheckSessionToken(SecureChannel& channel, const std::string& expected, const std::string& peer,
                       std::string& error) {
    std::string presented;
    if (!ReadSessionToken(channel, presented)) {
        error = "the peer did not present a session token";
        const std::string fault = channel.ReceiveFault();
        if (!fault.empty()) error += ": " + fault;
        return false;
    }
    if (!SessionTokensEqual(presented, expected)) {
        error = "the session token was rejected";
        Logger::Instance().Warn("[transport] rejected a session from %s: bad token", peer.c_str());
        return false;
    }
    return true;
}

bool SendSessionToken(SecureChannel& channel, const std::string& token, std::string& error) {
    Logger::Instance().Info("[transport] sending the session token (%zu bytes)", token.size());
    if (token.size() > kMaxSessionTokenBytes) {
        error = "could not send the session token";
        return false;
    }
    const uint8_t header[2] = {static_cast<uint8_t>(token.size() >> 8), static_cast<uint8_t>(token.size())};
    if (!channel.Send(header, sizeof header) ||
        (!token.empty() && !channel.Send(reinterpret_cast<const uint8_t*>(token.data()), token.size()))) {
        error = "could not send the session token";
        return false;
    }
    return true;
}

}  // namespace ksv::agent
