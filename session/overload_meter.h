// Whether the capture loop keeps up with its frame rate. Iterations are
// counted in windows of 5 seconds: a window of at least 10 iterations in
// which more than a fifth were late sets the producer-overloaded flag, and
// 10 seconds without a late iteration clear it. The quality controller then
// steps the ladder down and the sender stops trying WebP and the lossless
// probe.
#pragma once

#include <atomic>
#include <cstdint>

namespace ksv::agent {

class OverloadMeter {
public:
    // The flag is the session's; this meter is its only writer.
    explicit OverloadMeter(std::atomic<bool>& overloaded) : overloaded_(overloaded) {}

    // An iteration that overran its interval by more than half of it.
    void CountLate(int64_t now);
    // Counts the iteration that ends at now (late or not) and judges its
    // window once the window is 5 seconds old.
    void EndIteration(int64_t now);

private:
    std::atomic<bool>& overloaded_;
    int64_t windowStart_ = 0;
    int64_t iterations_ = 0;
    int64_t late_ = 0;
    int64_t lastLate_ = 0;
};

}  // namespace ksv::agent
