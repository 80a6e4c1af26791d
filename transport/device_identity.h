// The machine's one persistent identity: a P-256 device key kept protected in
// "device.key" of the data directory, the 16-character device id derived from
// its public half (what a supporter pins), the public key as a JWK, and
// signing with it for the device binding.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/key_storage.h"

namespace ksv::agent {

class DeviceIdentity {
public:
    ~DeviceIdentity();
    DeviceIdentity(const DeviceIdentity&) = delete;
    DeviceIdentity& operator=(const DeviceIdentity&) = delete;

    // 0x04, X, Y: the uncompressed public point (65 bytes for P-256).
    std::vector<uint8_t> PublicPointBytes() const;
    // {"kty":"EC","crv":"P-256","x":"<base64url>","y":"<base64url>"}
    std::string PublicJwk() const;
    // The device key's ECDSA signature over SHA-256 of data: r then s, 32
    // big-endian bytes each. False with an empty signature on failure.
    bool SignSha256(std::span<const uint8_t> data, std::vector<uint8_t>& signature) const;

    // The device key: ephemeral, living only in this process and released
    // with the identity. Its lasting form is "device.key".
    platform::KeyHandle key = 0;
    // 16 characters of the lower-case Base32 alphabet.
    std::string deviceId;
    // The public coordinates, big-endian, 32 bytes each.
    std::vector<uint8_t> x;
    std::vector<uint8_t> y;

private:
    explicit DeviceIdentity(platform::KeyHandle deviceKey) : key(deviceKey) {}
    friend std::unique_ptr<DeviceIdentity> LoadOrCreateDeviceIdentity(const std::wstring& dataDir,
                                                                      std::string& error);
};

// The identity kept in dataDir, created there when "device.key" is missing,
// empty or unreadable. A file that cannot be decrypted or imported is left
// untouched and reported: null with a one-line reason in error (cleared
// first). Restricts the directory's access rules first; a failure to do so
// costs only a line on standard error.
std::unique_ptr<DeviceIdentity> LoadOrCreateDeviceIdentity(const std::wstring& dataDir, std::string& error);

// The first 16 characters of the lower-case Base32 text of SHA-256 of the
// bytes (a 65-byte public point); "" when hashing fails. Both ends of a
// connection derive device ids with this.
std::string DeviceIdFromBytes(std::span<const uint8_t> bytes);

}  // namespace ksv::agent
