// The device binding: the first message inside the tunnel, from the agent
// (TLS server) to the viewer. It carries the public point of the device key
// and that key's signature over the SHA-256 of the very certificate the
// server presented in this handshake, so a client that verifies it and
// compares the derived device id with its pin knows which machine answered:
//   2 bytes big-endian point length (65), the point 0x04 || X || Y,
//   2 bytes big-endian signature length (64), the signature r || s.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transport/device_identity.h"
#include "transport/secure_channel.h"

namespace ksv::agent {

// What the binding needs of the TLS channel it runs in, besides whole writes
// and exact reads.
class BindingChannel : public SecureChannel {
public:
    // Server: the DER of its own certificate; false when it has none.
    virtual bool LocalCertificate(std::vector<uint8_t>& der) = 0;
    // Client: the DER of the certificate the server presented; false when
    // the TLS context has none.
    virtual bool PresentedCertificate(std::vector<uint8_t>& der) = 0;
    // Client: keeps the verified server device id (what PeerId returns).
    virtual void SetPeerId(const std::string& deviceId) = 0;
};

// Server side: the binding for the channel's certificate, sent as four
// writes. False when there is no certificate, signing fails or a write fails.
bool SendDeviceBinding(BindingChannel& channel, const DeviceIdentity& identity);

// Client side: reads the binding, checks its signature over the presented
// certificate, keeps the server's device id in the channel and applies the
// pin rules. An empty pin passes only with allowUnpinned (and a warning).
bool VerifyDeviceBinding(BindingChannel& channel, const std::string& pin, bool allowUnpinned, std::string& error);

}  // namespace ksv::agent
