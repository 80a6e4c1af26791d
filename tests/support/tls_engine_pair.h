// Two contexts of the machine's TLS engine that talk through memory: a
// server with a fresh transport key and certificate, and a client. Used to
// check the engine without sockets and to drive it from fuzz targets.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/certificates.h"
#include "platform/tls_engine.h"
#include "transport/transport_key.h"

namespace ksv::test {

// A transport key and its certificate, as a server channel makes them.
struct ServerCertificate {
    agent::TransportKey key;
    std::unique_ptr<platform::Certificate> certificate;
};
// Throws std::runtime_error when the key or certificate cannot be made.
std::unique_ptr<ServerCertificate> MakeServerCertificate(const std::string& deviceId = "testdeviceid0000");

std::unique_ptr<platform::TlsContext> NewServerContext(const ServerCertificate& credentials);
std::unique_ptr<platform::TlsContext> NewClientContext();

// Runs the handshake, handing every output whole to the other side. Returns
// the output of the server's last step (its final flight) without giving it
// to the client when holdLastServerFlight is set; an empty vector otherwise.
// Throws std::runtime_error when a step fails or the handshake does not end.
std::vector<uint8_t> RunMemoryHandshake(platform::TlsContext& client, platform::TlsContext& server,
                                        bool holdLastServerFlight = false);

// One record of the message from the sender; throws when encryption fails.
std::vector<uint8_t> EncryptRecord(platform::TlsContext& sender, std::span<const uint8_t> message);

}  // namespace ksv::test
