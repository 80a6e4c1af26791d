#include "platform/sim/sim_input.h"

#include "platform/clock.h"

namespace ksv::platform::sim {

uint32_t SimInput::Inject(std::span<const InputRecord> records, const InputCancel* cancel) {
    const uint64_t tick = GetTickCount64();
    std::unique_lock<std::mutex> lock(mutex_);
    batches_.push_back({std::vector<InputRecord>(records.begin(), records.end()), tick, false});
    const size_t index = batches_.size() - 1;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    batches_[index].cancelled = cancel != nullptr && cancel->Cancelled();
    return injectedCount_.value_or(static_cast<uint32_t>(records.size()));
}

void SimInput::GiveBack() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++giveBackCalls_;
    batchesBeforeGiveBack_ = batches_.size();
}

int SimInput::GiveBackCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return giveBackCalls_;
}

size_t SimInput::BatchesBeforeGiveBack() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return batchesBeforeGiveBack_;
}

std::vector<InputBatch> SimInput::Batches() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return batches_;
}

std::vector<InputRecord> SimInput::Records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<InputRecord> all;
    for (const InputBatch& batch : batches_) all.insert(all.end(), batch.records.begin(), batch.records.end());
    return all;
}

bool SimInput::WaitForBatches(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return batches_.size() >= count; });
}

void SimInput::SetInjectedCount(std::optional<uint32_t> count) {
    std::lock_guard<std::mutex> lock(mutex_);
    injectedCount_ = count;
}

void SimInput::Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
}

void SimInput::Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    changed_.notify_all();
}

}  // namespace ksv::platform::sim
