// Helpers shared by the transport tests: waiting for a condition, and a
// secure channel whose writes a test holds and fails at will.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/loopback_sockets.h"
#include "transport/secure_channel.h"

namespace ksv::agent {

// Polls until the condition holds; false when it did not within the limit.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Reads raw frames from the socket and checks that each is, in this order,
// the pattern payload of the expected seed on the expected channel. Call it
// inside ASSERT_NO_FATAL_FAILURE: a frame that cannot be read ends the test.
inline void ExpectPatternFrames(platform::SocketHandle socket,
                                std::span<const std::pair<uint8_t, uint32_t>> expected) {  // channel, seed
    for (const auto& [wantChannel, wantSeed] : expected) {
        uint8_t channel = 0xFF;
        std::vector<uint8_t> payload;
        ASSERT_TRUE(test::ReadRawFrame(socket, channel, payload));
        EXPECT_EQ(channel, wantChannel);
        EXPECT_TRUE(test::CheckPatternPayload(wantSeed, payload.size(), payload)) << "seed " << wantSeed;
    }
}

// Receives nothing until interrupted. Each Send waits until the test
// releases it and then reports the result the test chose.
class HeldChannel final : public SecureChannel {
public:
    explicit HeldChannel(std::atomic<bool>* destroyed = nullptr) : destroyed(destroyed) {}
    ~HeldChannel() override {
        if (destroyed) destroyed->store(true);
    }

    bool Send(const uint8_t* data, size_t size) override {
        std::unique_lock<std::mutex> lock(mutex);
        ++sendsStarted;
        changed.notify_all();
        changed.wait(lock, [&] { return releases > 0 || interrupted; });
        if (interrupted) return false;
        --releases;
        written.emplace_back(data, data + size);
        return nextResult;
    }
    bool Receive(uint8_t*, size_t size) override {
        if (size == 0) return true;
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return interrupted; });
        return false;
    }
    void Shutdown() override {}
    void Interrupt() override {
        std::lock_guard<std::mutex> lock(mutex);
        interrupted = true;
        changed.notify_all();
    }
    std::string PeerId() override { return "held"; }

    // Lets one waiting or future Send finish with that result.
    void Release(bool result) {
        std::lock_guard<std::mutex> lock(mutex);
        nextResult = result;
        ++releases;
        changed.notify_all();
    }
    void WaitForSends(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return sendsStarted >= count; });
    }
    std::vector<std::vector<uint8_t>> Written() {
        std::lock_guard<std::mutex> lock(mutex);
        return written;
    }

private:
    std::atomic<bool>* destroyed;
    std::mutex mutex;
    std::condition_variable changed;
    int sendsStarted = 0;
    int releases = 0;
    bool nextResult = true;
    bool interrupted = false;
    std::vector<std::vector<uint8_t>> written;
};

}  // namespace ksv::agent
