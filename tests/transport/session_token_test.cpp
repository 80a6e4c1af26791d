#include "transport/session_token.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/sim/sim_crypto.h"
#include "platform/status_codes.h"

namespace ksv::agent {
namespace {

// Hands out scripted bytes and records every send as one write.
class ScriptedChannel final : public SecureChannel {
public:
    explicit ScriptedChannel(std::vector<uint8_t> input = {}) : input(std::move(input)) {}

    bool Send(const uint8_t* data, size_t size) override {
        if (failSends) return false;
        writes.emplace_back(data, data + size);
        return true;
    }
    bool Receive(uint8_t* data, size_t size) override {
        if (input.size() - consumed < size) return false;
        std::memcpy(data, input.data() + consumed, size);
        consumed += size;
        return true;
    }
    void Shutdown() override {}
    void Interrupt() override {}
    std::string PeerId() override { return ""; }

    std::vector<uint8_t> input;
    size_t consumed = 0;
    bool failSends = false;
    std::vector<std::vector<uint8_t>> writes;
};

std::vector<uint8_t> Message(size_t announced, const std::string& bytes) {
    std::vector<uint8_t> message(2 + bytes.size());
    message[0] = static_cast<uint8_t>(announced >> 8);
    message[1] = static_cast<uint8_t>(announced);
    std::copy(bytes.begin(), bytes.end(), message.begin() + 2);
    return message;
}

TEST(SessionToken, GeneratedTokensAre26Base32CharactersAndFresh) {
    const std::string first = GenerateSessionToken();
    const std::string second = GenerateSessionToken();
    EXPECT_EQ(first.size(), 26u);
    EXPECT_EQ(first.find_first_not_of("abcdefghijklmnopqrstuvwxyz234567"), std::string::npos) << first;
    EXPECT_NE(first, second);

    platform::sim::SimCrypto crypto;
    crypto.randomFailure = platform::sec::kStatusUnsuccessful;
    EXPECT_EQ(GenerateSessionToken(), "");
}

TEST(SessionToken, ReadTakesOneMessageOfAtMost128Bytes) {
    struct Case {
        const char* what;
        std::vector<uint8_t> input;
        bool ok;
        std::string token;
        size_t consumed;
    };
    const std::string longest(128, 'q');
    const Case cases[] = {
        {"empty token", Message(0, ""), true, "", 2},
        {"short token", Message(5, "hello"), true, "hello", 7},
        {"longest token", Message(128, longest), true, longest, 130},
        {"too long: only the length is read", Message(129, std::string(129, 'q')), false, "", 2},
        {"largest length", Message(0xFFFF, "abc"), false, "", 2},
        {"cut short", Message(5, "hel"), false, "", 2},
        {"no length", {0x00}, false, "", 0},
    };
    for (const Case& c : cases) {
        ScriptedChannel channel(c.input);
        std::string token = "previous";
        EXPECT_EQ(ReadSessionToken(channel, token), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(token, c.token) << c.what;
        }
        EXPECT_EQ(channel.consumed, c.consumed) << c.what;
    }
}

TEST(SessionToken, TokensMatchOnlyWithEqualLengthAndBytes) {
    struct Case {
        std::string presented;
        std::string expected;
        bool equal;
    };
    const Case cases[] = {
        {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwxyz", true},
        {"abcdefghijklmnopqrstuvwxyA", "abcdefghijklmnopqrstuvwxyz", false},
        {"Abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwxyz", false},
        {"abcdefghijklmnopqrstuvwxyz2", "abcdefghijklmnopqrstuvwxyz", false},
        {"abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrstuvwxyz", false},
        {"", "abcdefghijklmnopqrstuvwxyz", false},
        {std::string("a\0b", 3), std::string("a\0c", 3), false},
        {"", "", true},
    };
    for (const Case& c : cases) EXPECT_EQ(SessionTokensEqual(c.presented, c.expected), c.equal) << c.presented;
}

TEST(SessionToken, ServerCheckRejectsWithItsReasonAndLogsThePeer) {
    const std::string token = "abcdefghijklmnopqrstuvwxyz";
    struct Case {
        std::vector<uint8_t> input;
        bool ok;
        const char* error;
        bool logged;
    };
    const Case cases[] = {
        {Message(26, token), true, "", false},
        {Message(26, "abcdefghijklmnopqrstuvwxy2"), false, "the session token was rejected", true},
        {Message(0, ""), false, "the session token was rejected", true},
        {Message(129, ""), false, "the peer did not present a session token", false},
        {{}, false, "the peer did not present a session token", false},
    };
    for (const Case& c : cases) {
        ScriptedChannel channel(c.input);
        std::string error;
        testing::internal::CaptureStdout();
        EXPECT_EQ(CheckSessionToken(channel, token, "198.51.100.7:50000", error), c.ok);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(error, c.error);
        EXPECT_THAT(log, testing::HasSubstr("INF [transport] waiting for the session token"));
        const bool logged = log.find("WRN [transport] rejected a session from 198.51.100.7:50000: bad token") !=
                            std::string::npos;
        EXPECT_EQ(logged, c.logged) << c.error;
        EXPECT_EQ(log.find(token), std::string::npos) << "the token must never be logged";
    }
}

TEST(SessionToken, ClientSendsTheLengthThenTheBytes) {
    std::string error;
    ScriptedChannel channel;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(SendSessionToken(channel, "secret-token", error));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_THAT(log, testing::HasSubstr("[transport] sending the session token (12 bytes)"));
    EXPECT_EQ(log.find("secret-token"), std::string::npos);
    ASSERT_EQ(channel.writes.size(), 2u);
    EXPECT_EQ(channel.writes[0], (std::vector<uint8_t>{0, 12}));
    EXPECT_EQ(std::string(channel.writes[1].begin(), channel.writes[1].end()), "secret-token");

    ScriptedChannel empty;
    ASSERT_TRUE(SendSessionToken(empty, "", error));
    ASSERT_EQ(empty.writes.size(), 1u);
    EXPECT_EQ(empty.writes[0], (std::vector<uint8_t>{0, 0}));

    ScriptedChannel longest;
    ASSERT_TRUE(SendSessionToken(longest, std::string(128, 'x'), error));
    ScriptedChannel over;
    EXPECT_FALSE(SendSessionToken(over, std::string(129, 'x'), error));
    EXPECT_EQ(error, "could not send the session token");
    EXPECT_TRUE(over.writes.empty());

    ScriptedChannel broken;
    broken.failSends = true;
    error.clear();
    EXPECT_FALSE(SendSessionToken(broken, "abc", error));
    EXPECT_EQ(error, "could not send the session token");
}

TEST(SessionToken, WhatTheClientSendsTheServerAccepts) {
    const std::string token = GenerateSessionToken();
    ScriptedChannel client;
    std::string error;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(SendSessionToken(client, token, error));
    std::vector<uint8_t> wire;
    for (const auto& write : client.writes) wire.insert(wire.end(), write.begin(), write.end());
    ScriptedChannel server(wire);
    EXPECT_TRUE(CheckSessionToken(server, token, "peer", error)) << error;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(server.consumed, wire.size());
}

}  // namespace
}  // namespace ksv::agent
