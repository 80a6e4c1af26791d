// The session token that admits a supporter: generated fresh (or given by the
// operator), carried once from viewer to agent inside the tunnel as a
// 2-byte big-endian length (at most 128) and the token bytes, and compared in
// constant time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "transport/secure_channel.h"

namespace ksv::agent {

constexpr size_t kMaxSessionTokenBytes = 128;

// 26 characters of the lower-case Base32 alphabet (130 random bits); "" when
// the random source fails.
std::string GenerateSessionToken();

// Reads one token message; false when the channel fails or the announced
// length is above 128 (then nothing more is read).
bool ReadSessionToken(SecureChannel& channel, std::string& token);

// Equal length and equal bytes. Once the lengths match, every byte is looked
// at whatever the first difference, so the time does not tell where it is.
bool SessionTokensEqual(std::string_view presented, std::string_view expected);

// The server's check: reads the peer's token and compares it with the
// agent's own. On failure error says why; a wrong token is also logged as a
// warning with the peer's address text.
bool CheckSessionToken(SecureChannel& channel, const std::string& expected, const std::string& peer,
                       std::string& error);

// The client's send: the length, then (unless empty) the bytes, as two
// writes. A token above 128 bytes is not sent.
bool SendSessionToken(SecureChannel& channel, const std::string& token, std::string& error);

}  // namespace ksv::agent
