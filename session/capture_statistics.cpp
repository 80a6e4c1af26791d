#include "session/capture_statistics.h"

#include <algorithm>

#include "common/logger.h"

namespace ksv::agent {
namespace {

constexpr int64_t kWindowMs = 30000;

double Average(double sum, int64_t samples) { return samples > 0 ? sum / static_cast<double>(samples) : 0.0; }

}  // namespace

void CaptureStatistics::AddCapture(double ms) {
    captureSum_ += ms;
    captureMax_ = std::max(captureMax_, ms);
    ++captureSamples_;
}

void CaptureStatistics::AddEncode(double ms) {
    encodeSum_ += ms;
    encodeMax_ = std::max(encodeMax_, ms);
    ++encodeSamples_;
}

void CaptureStatistics::ReportWhenDue(int64_t now) {
    if (now - start_ < kWindowMs) return;
    Logger::Instance().Info(
        "[session] capture %s: %d encoded, %d unchanged-skipped, %d late in the last %.0f s; capture "
        "avg/max=%.2f/%.2f ms (%lld samples), encode+admit avg/max=%.2f/%.2f ms (%lld samples)%s",
        late_ > 0 ? "loop overloaded" : "stats", encoded_, unchangedSkipped_, late_,
        static_cast<double>(now - start_) / 1000.0, Average(captureSum_, captureSamples_), captureMax_,
        static_cast<long long>(captureSamples_), Average(encodeSum_, encodeSamples_), encodeMax_,
        static_cast<long long>(encodeSamples_), idlePaced_ > 0 ? "; idle-paced" : "");
    *this = CaptureStatistics{};
    start_ = now;
}

}  // namespace ksv::agent
