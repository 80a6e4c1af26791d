#include "transport/device_binding.h"

#include <array>

#include "common/logger.h"
#include "platform/crypto.h"
#include "platform/key_storage.h"
#include "platform/status_codes.h"

namespace ksv::agent {
namespace {

// A reader takes any length from 1 to 256 before it looks at the contents.
constexpr size_t kMaxFieldLength = 256;
constexpr size_t kPointLength = 65;

const char kNoBinding[] = "the client sent no device binding";
const char kInvalidSignature[] =
    "the device binding signature is invalid: the machine that answered does not hold the key it claims";

bool SendField(SecureChannel& channel, const std::vector<uint8_t>& field) {
    if (field.size() > kMaxFieldLength) return false;
    const uint8_t length[2] = {static_cast<uint8_t>(field.size() >> 8), static_cast<uint8_t>(field.size())};
    return channel.Send(length, sizeof length) && channel.Send(field.data(), field.size());
}

bool ReceiveField(SecureChannel& channel, std::vector<uint8_t>& field) {
    uint8_t length[2];
    if (!channel.Receive(length, sizeof length)) return false;
    const size_t size = (size_t{length[0]} << 8) | length[1];
    if (size < 1 || size > kMaxFieldLength) return false;
    field.assign(size, 0);
    return channel.Receive(field.data(), size);
}

void PutLittleEndian32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The point's signature over the digest, or false for any shape but an
// uncompressed P-256 point and a 64-byte r || s.
bool SignatureHolds(const std::vector<uint8_t>& point, const std::vector<uint8_t>& signature,
                    const platform::Sha256Digest& digest) {
    if (point.size() != kPointLength || point[0] != 0x04 || signature.size() != platform::kP256SignatureBytes) return false;
    std::array<uint8_t, platform::kEccPublicP256BlobBytes> blob{};
    PutLittleEndian32(blob.data(), platform::kEccPublicP256Magic);
    PutLittleEndian32(blob.data() + 4, platform::kP256CoordinateBytes);
    std::copy(point.begin() + 1, point.end(), blob.begin() + 8);
    return platform::GetCrypto().VerifyP256Signature(blob, digest, signature) == platform::sec::kSuccess;
}

}  // namespace

bool SendDeviceBinding(BindingChannel& channel, const DeviceIdentity& identity) {
    std::vector<uint8_t> certificate;
    if (!channel.LocalCertificate(certificate) || certificate.empty()) return false;
    std::vector<uint8_t> signature;
    if (!identity.SignSha256(certificate, signature)) return false;
    const std::vector<uint8_t> point = identity.PublicPointBytes();
    return SendField(channel, point) && SendField(channel, signature);
}

bool VerifyDeviceBinding(BindingChannel& channel, const std::string& pin, bool allowUnpinned, std::string& error) {
    std::vector<uint8_t> point;
    std::vector<uint8_t> signature;
    if (!ReceiveField(channel, point) || !ReceiveField(channel, signature)) {
        error = kNoBinding;
        return false;
    }
    std::vector<uint8_t> certificate;
    if (!channel.PresentedCertificate(certificate)) {
        error = "the client presented no certificate";
        return false;
    }
    platform::Sha256Digest digest{};
    if (platform::GetCrypto().Sha256(certificate, digest) != platform::sec::kSuccess) {
        error = "could not hash the presented certificate";
        return false;
    }
    if (!SignatureHolds(point, signature, digest)) {
        error = kInvalidSignature;
        return false;
    }
    const std::string deviceId = DeviceIdFromBytes(point);
    channel.SetPeerId(deviceId);
    if (!pin.empty()) {
        if (pin != deviceId) {
            error = "device id mismatch: expected " + pin + ", the machine that answered is " + deviceId;
            return false;
        }
    } else if (!allowUnpinned) {
        error = "no device id to pin against (pass --pin <deviceId>, or --insecure-no-pin)";
        return false;
    } else {
        Logger::Instance().Warn("[tls] NOT PINNED: connected to device %s without verifying it was the expected one",
                                deviceId.c_str());
    }
    return true;
}

}  // namespace ksv::agent
