// A simulated input sink for tests: records every batch in order with the
// tick of the clock in force when it arrived, injects all of it (or a
// scripted count), and can hold the injecting thread until a test lets it go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/input.h"

namespace ksv::platform::sim {

struct InputBatch {
    std::vector<InputRecord> records;
    uint64_t tick = 0;
    // The batch's cancel was set when it was done (all of it is recorded).
    bool cancelled = false;
};

class SimInput final : public Input {
public:
    using Input::Inject;
    uint32_t Inject(std::span<const InputRecord> records, const InputCancel* cancel) override;
    void GiveBack() override;
    // How often GiveBack was called, and how many batches had come before
    // its last call.
    int GiveBackCalls() const;
    size_t BatchesBeforeGiveBack() const;

    // Every batch so far, oldest first.
    std::vector<InputBatch> Batches() const;
    // The records of every batch, run together.
    std::vector<InputRecord> Records() const;
    // Waits (real time, at most timeout) until this many batches arrived.
    bool WaitForBatches(size_t count, std::chrono::milliseconds timeout) const;

    // From now on Inject reports this many records injected (all when unset).
    void SetInjectedCount(std::optional<uint32_t> count);
    // While held, Inject records its batch and then waits until Release.
    void Hold();
    void Release();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<InputBatch> batches_;
    std::optional<uint32_t> injectedCount_;
    bool held_ = false;
    int giveBackCalls_ = 0;
    size_t batchesBeforeGiveBack_ = 0;
};

class ScopedSimInput {
public:
    ScopedSimInput() { InstallInput(&input_); }
    ~ScopedSimInput() { InstallInput(nullptr); }
    ScopedSimInput(const ScopedSimInput&) = delete;
    ScopedSimInput& operator=(const ScopedSimInput&) = delete;
    SimInput& operator*() { return input_; }
    SimInput* operator->() { return &input_; }

private:
    SimInput input_;
};

}  // namespace ksv::platform::sim
