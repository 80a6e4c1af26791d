#include "transport/device_binding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "tests/support/crypto_reference.h"
#include "tests/support/suite_identity.h"
#include "tests/support/temp_directory.h"

namespace ksv::agent {
namespace {

// A channel that plays back scripted bytes and records what is sent.
class ScriptedBindingChannel final : public BindingChannel {
public:
    bool Send(const uint8_t* data, size_t size) override {
        sent.emplace_back(data, data + size);
        return true;
    }
    bool Receive(uint8_t* data, size_t size) override {
        if (incoming.size() - position < size) return false;
        std::copy_n(incoming.begin() + static_cast<long>(position), size, data);
        position += size;
        return true;
    }
    void Shutdown() override {}
    void Interrupt() override {}
    std::string PeerId() override { return peerId; }
    bool LocalCertificate(std::vector<uint8_t>& der) override {
        if (!local) return false;
        der = *local;
        return true;
    }
    bool PresentedCertificate(std::vector<uint8_t>& der) override {
        if (!presented) return false;
        der = *presented;
        return true;
    }
    void SetPeerId(const std::string& deviceId) override { peerId = deviceId; }

    std::optional<std::vector<uint8_t>> local;
    std::optional<std::vector<uint8_t>> presented;
    std::vector<uint8_t> incoming;
    size_t position = 0;
    std::vector<std::vector<uint8_t>> sent;
    std::string peerId;
};

std::vector<uint8_t> Field(const std::vector<uint8_t>& bytes, size_t announced) {
    std::vector<uint8_t> field = {static_cast<uint8_t>(announced >> 8), static_cast<uint8_t>(announced)};
    field.insert(field.end(), bytes.begin(), bytes.end());
    return field;
}

std::vector<uint8_t> Binding(const std::vector<uint8_t>& point, const std::vector<uint8_t>& signature) {
    std::vector<uint8_t> bytes = Field(point, point.size());
    const std::vector<uint8_t> second = Field(signature, signature.size());
    bytes.insert(bytes.end(), second.begin(), second.end());
    return bytes;
}

const std::vector<uint8_t> kCertificate = {0x30, 0x82, 0x01, 0x0A, 'c', 'e', 'r', 't', 'i', 'f', 'i', 'c', 'a', 't', 'e'};

class DeviceBindingTest : public test::SuiteIdentityTest {
protected:
    // The binding the server sends for kCertificate: point, then signature.
    static void GenuineParts(std::vector<uint8_t>& point, std::vector<uint8_t>& signature) {
        ScriptedBindingChannel server;
        server.local = kCertificate;
        ASSERT_TRUE(SendDeviceBinding(server, *identity));
        ASSERT_EQ(server.sent.size(), 4u);
        point = server.sent[1];
        signature = server.sent[3];
    }

};


TEST_F(DeviceBindingTest, ServerSendsPointAndSignatureOverItsCertificateInFourWrites) {
    ScriptedBindingChannel server;
    server.local = kCertificate;
    ASSERT_TRUE(SendDeviceBinding(server, *identity));
    ASSERT_EQ(server.sent.size(), 4u);
    EXPECT_EQ(server.sent[0], (std::vector<uint8_t>{0, 65}));
    EXPECT_EQ(server.sent[1], identity->PublicPointBytes());
    EXPECT_EQ(server.sent[2], (std::vector<uint8_t>{0, 64}));
    EXPECT_TRUE(test::VerifyWithPoint(server.sent[1], kCertificate, server.sent[3]));
    size_t total = 0;
    for (const auto& write : server.sent) total += write.size();
    EXPECT_EQ(total, 133u);

    ScriptedBindingChannel withoutCertificate;
    EXPECT_FALSE(SendDeviceBinding(withoutCertificate, *identity));
    EXPECT_TRUE(withoutCertificate.sent.empty());
}

struct VerifyCase {
    const char* name;
    // Turns the genuine binding, the presented certificate and the pin into
    // the case's; the pin starts as the server's device id.
    std::function<void(std::vector<uint8_t>& point, std::vector<uint8_t>& signature, std::vector<uint8_t>& wire,
                       std::optional<std::vector<uint8_t>>& presented, std::string& pin, bool& allowUnpinned)>
        change;
    // Empty: verification succeeds.
    std::string error;
};

const char kInvalid[] =
    "the device binding signature is invalid: the machine that answered does not hold the key it claims";
const char kNoBinding[] = "the client sent no device binding";

TEST_F(DeviceBindingTest, ClientAcceptsOnlyAGenuineBindingForThePinnedDevice) {
    const std::string id = identity->deviceId;
    std::string otherId = id;
    otherId.back() = otherId.back() == 'a' ? 'b' : 'a';
    std::string upperId = id;
    std::transform(upperId.begin(), upperId.end(), upperId.begin(), ::toupper);
    using Bytes = std::vector<uint8_t>;
    using Presented = std::optional<Bytes>;
    auto rewire = [](Bytes& point, Bytes& signature, Bytes& wire) { wire = Binding(point, signature); };

    const VerifyCase cases[] = {
        {"genuine and pinned", [](Bytes&, Bytes&, Bytes&, Presented&, std::string&, bool&) {}, ""},
        {"pin differs in one character",
         [&](Bytes&, Bytes&, Bytes&, Presented&, std::string& pin, bool&) { pin = otherId; },
         "device id mismatch: expected " + otherId + ", the machine that answered is " + id},
        {"pin in upper case", [&](Bytes&, Bytes&, Bytes&, Presented&, std::string& pin, bool&) { pin = upperId; },
         "device id mismatch: expected " + upperId + ", the machine that answered is " + id},
        {"no pin, not allowed", [](Bytes&, Bytes&, Bytes&, Presented&, std::string& pin, bool&) { pin.clear(); },
         "no device id to pin against (pass --pin <deviceId>, or --insecure-no-pin)"},
        {"no pin, allowed",
         [](Bytes&, Bytes&, Bytes&, Presented&, std::string& pin, bool& allow) {
             pin.clear();
             allow = true;
         },
         ""},
        {"tampered signature",
         [&](Bytes& p, Bytes& s, Bytes& w, Presented&, std::string&, bool&) {
             s[40] ^= 0x01;
             rewire(p, s, w);
         },
         kInvalid},
        {"point off the curve",
         [&](Bytes& p, Bytes& s, Bytes& w, Presented&, std::string&, bool&) {
             p[64] ^= 0x01;
             rewire(p, s, w);
         },
         kInvalid},
        {"compressed point prefix",
         [&](Bytes& p, Bytes& s, Bytes& w, Presented&, std::string&, bool&) {
             p[0] = 0x02;
             rewire(p, s, w);
         },
         kInvalid},
        {"point of 64 bytes",
         [&](Bytes& p, Bytes& s, Bytes& w, Presented&, std::string&, bool&) {
             p.pop_back();
             rewire(p, s, w);
         },
         kInvalid},
        {"signature of 63 bytes",
         [&](Bytes& p, Bytes& s, Bytes& w, Presented&, std::string&, bool&) {
             s.pop_back();
             rewire(p, s, w);
         },
         kInvalid},
        {"signature of 65 bytes",
         [&](Bytes& p, Bytes& s, Bytes& w, Presented&, std::string&, bool&) {
             s.push_back(0);
             rewire(p, s, w);
         },
         kInvalid},
        {"relayed from another certificate",
         [](Bytes&, Bytes&, Bytes&, Presented& presented, std::string&, bool&) { presented->back() ^= 0x01; },
         kInvalid},
        {"no presented certificate",
         [](Bytes&, Bytes&, Bytes&, Presented& presented, std::string&, bool&) { presented.reset(); },
         "the client presented no certificate"},
        {"point length 0", [](Bytes&, Bytes&, Bytes& w, Presented&, std::string&, bool&) { w[0] = 0, w[1] = 0; },
         kNoBinding},
        {"point length 257", [](Bytes&, Bytes&, Bytes& w, Presented&, std::string&, bool&) { w[0] = 1, w[1] = 1; },
         kNoBinding},
        {"signature length 0",
         [](Bytes&, Bytes&, Bytes& w, Presented&, std::string&, bool&) { w[67] = 0, w[68] = 0; }, kNoBinding},
        {"stream ends inside the signature",
         [](Bytes&, Bytes&, Bytes& w, Presented&, std::string&, bool&) { w.pop_back(); }, kNoBinding},
    };

    Bytes genuinePoint;
    Bytes genuineSignature;
    GenuineParts(genuinePoint, genuineSignature);
    for (const VerifyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes point = genuinePoint;
        Bytes signature = genuineSignature;
        Bytes wire = Binding(point, signature);
        Presented presented = kCertificate;
        std::string pin = id;
        bool allowUnpinned = false;
        c.change(point, signature, wire, presented, pin, allowUnpinned);

        ScriptedBindingChannel client;
        client.incoming = wire;
        client.presented = presented;
        std::string error;
        const bool verified = VerifyDeviceBinding(client, pin, allowUnpinned, error);
        EXPECT_EQ(verified, c.error.empty());
        EXPECT_EQ(error, c.error);
        if (verified) {
            EXPECT_EQ(client.PeerId(), id);
        }
        EXPECT_TRUE(client.sent.empty());
    }
}

TEST_F(DeviceBindingTest, BadPointLengthIsRefusedBeforeTheSignatureIsRead) {
    ScriptedBindingChannel client;
    client.incoming = {0x01, 0x01};
    client.incoming.resize(2 + 257 + 2 + 64, 0x04);
    client.presented = kCertificate;
    std::string error;
    EXPECT_FALSE(VerifyDeviceBinding(client, identity->deviceId, false, error));
    EXPECT_EQ(error, kNoBinding);
    EXPECT_EQ(client.position, 2u);
}

TEST_F(DeviceBindingTest, UnpinnedSessionIsLoggedAsAWarningNamingTheDevice) {
    std::vector<uint8_t> point;
    std::vector<uint8_t> signature;
    GenuineParts(point, signature);
    ScriptedBindingChannel client;
    client.incoming = Binding(point, signature);
    client.presented = kCertificate;
    std::string error;
    testing::internal::CaptureStdout();
    const bool verified = VerifyDeviceBinding(client, "", true, error);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(verified) << error;
    EXPECT_NE(log.find(" WRN [tls] NOT PINNED: connected to device " + identity->deviceId +
                       " without verifying it was the expected one\n"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace ksv::agent
