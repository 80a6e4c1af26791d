// One TCP session after it has been secured: the socket and the secure
// channel over it, four logical channels multiplexed onto that byte stream as
// transport frames, one send queue per channel, a writer thread that drains
// the queues in strict channel priority and a reader thread that hands every
// received frame to the frame handler.
//
// Locking: `mutex` guards the queues' messages and queuedBytes and is never
// held across a socket or channel call. The reader takes no lock at all, so a
// frame handler may call Send. Close joins both threads and so must run on
// another thread, never inside a frame handler.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "transport/secure_channel.h"
#include "transport/transport_frame.h"

namespace ksv::agent {

// A peer that stops reading must not make the agent hold ever more memory:
// once this many payload bytes wait on one channel, the connection ends.
// Far above what a working session queues: the tile sender keeps its channel
// within a small budget, and a control message is at most one frame.
inline constexpr uint64_t kMaxChannelBacklog = uint64_t{4} * kMaxFramePayload;

// Runs on the connection's reader thread once per received frame, in
// arrival order; it may move the payload out.
using FrameHandler = std::function<void(Channel, std::vector<uint8_t>&&)>;

struct ChannelQueue {
    // Payloads waiting for the writer, oldest first.
    std::deque<std::vector<uint8_t>> messages;
    // Payload bytes accepted by Send whose write has not yet returned,
    // including the frame being written right now; under Connection::mutex.
    uint64_t queuedBytes = 0;
    // Payload bytes written successfully since the connection was made; read
    // without the lock.
    std::atomic<uint64_t> sentBytes{0};
};

class Connection {
public:
    Connection() = default;
    // Closes the connection; frames still queued are discarded.
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Called once, after the connection is open: takes the handler over and
    // starts the writer, then the reader. Throws std::system_error when a
    // thread cannot be started.
    void Start(FrameHandler handler);
    // Queues a copy of the payload on the channel and wakes the writer, from
    // any thread. An empty payload, one above the frame limit, or one offered
    // while the connection is not open is dropped without a report. One that
    // would take its channel's backlog past kMaxChannelBacklog is dropped
    // and ends the connection with a warning.
    void Send(Channel channel, std::span<const uint8_t> payload);
    // Ends the connection at once without waiting for its threads: the peer
    // sees it close, and the writer and the reader stop as soon as they are
    // out of a send or the frame handler. Idempotent; on the thread that
    // closes the connection, so that it never meets the socket's close.
    void Disconnect();
    // Idempotent, on one thread: disconnects, joins both threads, ends and
    // destroys the channel and closes the socket.
    void Close();

    // Owned; handed over connected by the session set-up before Start.
    platform::SocketHandle socket = platform::kInvalidSocket;
    std::unique_ptr<SecureChannel> secureChannel;
    // The peer's address and port as text.
    std::string peer;
    // Set once the connection is secured; cleared when the reader or the
    // writer stops on a failure and by Close.
    std::atomic<bool> open{false};
    std::atomic<bool> closing{false};
    std::mutex mutex;
    std::condition_variable wake;
    std::array<ChannelQueue, kChannelCount> queues;

private:
    void WriterLoop();
    void ReaderLoop();

    std::thread writer;
    std::thread reader;
    FrameHandler handler;
};

}  // namespace ksv::agent
