#include "transport/connection.h"

#include <cstring>
#include <utility>

#include "common/logger.h"

namespace ksv::agent {

Connection::~Connection() { Close(); }

void Connection::Start(FrameHandler frameHandler) {
    handler = std::move(frameHandler);
    writer = std::thread(&Connection::WriterLoop, this);
    reader = std::thread(&Connection::ReaderLoop, this);
}

void Connection::Send(Channel channel, std::span<const uint8_t> payload) {
    const auto index = static_cast<size_t>(channel);
    if (payload.empty() || payload.size() > kMaxFramePayload || index >= kChannelCount) return;
    // Copied before locking, so that a large payload does not hold up the
    // writer or other producers.
    std::vector<uint8_t> copy(payload.begin(), payload.end());
    uint64_t backlog = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!open.load()) return;
        ChannelQueue& queue = queues[index];
        backlog = queue.queuedBytes + copy.size();
        if (backlog <= kMaxChannelBacklog) {
            queue.queuedBytes = backlog;
            queue.messages.push_back(std::move(copy));
        } else {
            // Cleared under the lock, so only the first producer to pass the
            // limit reports it.
            open.store(false);
        }
    }
    if (backlog > kMaxChannelBacklog) {
        Logger::Instance().Warn("[transport] the peer is not reading: %llu bytes would wait on channel %u; "
                                "closing the session",
                                static_cast<unsigned long long>(backlog), static_cast<unsigned>(index));
        wake.notify_all();
        return;
    }
    wake.notify_one();
}

void Connection::WriterLoop() {
    // Reused from frame to frame: each payload is copied once into its queue
    // and once into this buffer.
    std::vector<uint8_t> frame;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (closing.load()) return;
        // Strict priority: a non-empty lower channel always goes first.
        size_t index = 0;
        while (index < kChannelCount && queues[index].messages.empty()) ++index;
        if (index == kChannelCount) {
            wake.wait(lock);
            continue;
        }
        ChannelQueue& queue = queues[index];
        std::vector<uint8_t> payload = std::move(queue.messages.front());
        queue.messages.pop_front();
        lock.unlock();

        const uint32_t length = static_cast<uint32_t>(payload.size());
        frame.resize(kFrameHeaderSize + payload.size());
        WriteFrameHeader(static_cast<uint8_t>(index), length, frame.data());
        std::memcpy(frame.data() + kFrameHeaderSize, payload.data(), payload.size());
        const bool written = secureChannel->Send(frame.data(), frame.size());

        lock.lock();
        queue.queuedBytes -= length;
        if (!written) {
            lock.unlock();
            Logger::Instance().Write("WRN", "[transport] write failed; closing the session");
            open.store(false);
            wake.notify_all();
            return;
        }
        queue.sentBytes.fetch_add(length);
        lock.unlock();
        payload = {};
        lock.lock();
    }
}

void Connection::ReaderLoop() {
    // A peer that merely left ends the session without a word; one that
    // broke the protocol is named.
    const auto receive = [this](uint8_t* data, size_t size) {
        if (secureChannel->Receive(data, size)) return true;
        const std::string fault = secureChannel->ReceiveFault();
        if (!fault.empty() && !closing.load()) {
            Logger::Instance().Warn("[transport] %s; closing the session", fault.c_str());
        }
        return false;
    };
    uint8_t header[kFrameHeaderSize];
    std::vector<uint8_t> payload;
    while (!closing.load()) {
        if (!receive(header, sizeof header)) break;
        const TransportFrameHeader frameHeader = ReadFrameHeader(header);
        // Checked before anything is allocated for the payload.
        if (!IsValidFrameHeader(frameHeader)) {
            Logger::Instance().Write("WRN", "[transport] malformed frame header; closing the session");
            break;
        }
        payload.resize(frameHeader.length);
        if (!receive(payload.data(), payload.size())) break;
        if (handler) handler(static_cast<Channel>(frameHeader.channel), std::move(payload));
        payload.clear();
    }
    open.store(false);
    wake.notify_all();
}

void Connection::Disconnect() {
    if (closing.exchange(true)) return;
    open.store(false);
    // Wakes a reader blocked in a receive and a writer blocked in a send.
    if (socket != platform::kInvalidSocket) platform::GetSockets().Shutdown(socket, platform::ShutdownDirection::Both);
    if (secureChannel) secureChannel->Interrupt();
    {
        // The writer now either waits on `wake` or is about to see `closing`.
        std::lock_guard<std::mutex> lock(mutex);
    }
    wake.notify_all();
}

void Connection::Close() {
    Disconnect();
    platform::Sockets& sockets = platform::GetSockets();
    if (writer.joinable()) writer.join();
    if (reader.joinable()) reader.join();
    if (secureChannel) {
        // The sending side is already shut down, so a close alert does not
        // reach the peer; it sees the TCP connection end.
        secureChannel->Shutdown();
        secureChannel.reset();
    }
    if (socket != platform::kInvalidSocket) {
        sockets.Close(socket);
        socket = platform::kInvalidSocket;
    }
}

}  // namespace ksv::agent
