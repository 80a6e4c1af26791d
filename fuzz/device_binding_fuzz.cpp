// Feeds arbitrary bytes to the client's device-binding reader as if they
// came from the server inside the tunnel: any length fields, points and
// signatures must end in a verified binding or in one of the refusal texts,
// never in a crash, an over-read or a reply to the server.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "transport/device_binding.h"

namespace {

// The certificate the fuzzed server "presented"; the seeds sign these bytes.
const std::vector<uint8_t> kPresented = {0x30, 0x82, 0x01, 0x0A, 'f', 'u', 'z', 'z', '-', 'c', 'e', 'r', 't'};

class InputChannel final : public ksv::agent::BindingChannel {
public:
    InputChannel(const uint8_t* data, size_t size, bool presents) : data(data), left(size), presents(presents) {}

    bool Send(const uint8_t*, size_t) override { std::abort(); }
    bool Receive(uint8_t* out, size_t size) override {
        if (size > left) return false;
        std::memcpy(out, data, size);
        data += size;
        left -= size;
        return true;
    }
    void Shutdown() override {}
    void Interrupt() override {}
    std::string PeerId() override { return peerId; }
    bool LocalCertificate(std::vector<uint8_t>&) override { std::abort(); }
    bool PresentedCertificate(std::vector<uint8_t>& der) override {
        if (!presents) return false;
        der = kPresented;
        return true;
    }
    void SetPeerId(const std::string& deviceId) override { peerId = deviceId; }

    std::string peerId;

private:
    const uint8_t* data;
    size_t left;
    bool presents;
};

}  // namespace

// The unpinned warning would flood the console while fuzzing.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

// The first byte picks the client's settings: bit 0 allows an unpinned
// server, bit 1 pins the device id of the point that the input carries
// (so that a genuine binding passes), bit 2 withholds the certificate.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t settings = data[0];
    ++data;
    --size;
    std::string pin;
    if ((settings & 2) && size >= 67) pin = ksv::agent::DeviceIdFromBytes(std::span<const uint8_t>(data + 2, 65));
    InputChannel channel(data, size, (settings & 4) == 0);
    std::string error;
    const bool verified = ksv::agent::VerifyDeviceBinding(channel, pin, (settings & 1) != 0, error);
    if (verified != error.empty()) std::abort();
    if (verified && channel.peerId.size() != 16) std::abort();
    if (verified && !pin.empty() && channel.peerId != pin) std::abort();
    return 0;
}
