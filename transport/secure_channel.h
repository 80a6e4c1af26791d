// The byte channel that a connection reads and writes: exact-length reads,
// whole writes, an orderly end, an interruption for blocked reads and the
// identity of the peer. Whether the bytes travel inside TLS or in the clear is
// the implementation's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ksv::agent {

// One thread may send while another receives; neither operation may be
// entered by two threads at once. Channels never own their socket.
class SecureChannel {
public:
    SecureChannel() = default;
    SecureChannel(const SecureChannel&) = delete;
    SecureChannel& operator=(const SecureChannel&) = delete;
    virtual ~SecureChannel() = default;

    // All size bytes are written, or false.
    virtual bool Send(const uint8_t* data, size_t size) = 0;
    // Exactly size bytes are read into data, or false (peer closed, error or
    // interrupted); size 0 is true at once. Bytes read before a failure are
    // lost and the stream position is undefined afterwards.
    virtual bool Receive(uint8_t* data, size_t size) = 0;
    // Ends the protocol in an orderly way where it has such an end.
    virtual void Shutdown() = 0;
    // Sets the stop flag: a waiting Receive gives up at its next receive
    // time-out (every 250 ms) and every later receive that needs bytes from
    // the socket fails.
    virtual void Interrupt() = 0;
    // The peer's identity: a TLS client's verified server device id, empty
    // on a TLS server, "plaintext" on a plaintext channel.
    virtual std::string PeerId() = 0;
    // Why the last Receive failed, when the peer broke the protocol (a
    // request to renegotiate, a record that does not authenticate): one line
    // for the log. Empty when the peer closed, the socket failed or the
    // channel was interrupted. Asked on the thread that receives.
    virtual std::string ReceiveFault() { return {}; }
};

}  // namespace ksv::agent
