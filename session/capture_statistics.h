// The capture loop's 30-second statistics window: frames encoded and
// skipped, late and idle-paced iterations, and the time that captures and
// encodes took. Each full window is logged as one line and starts afresh.
#pragma once

#include <cstdint>

namespace ksv::agent {

class CaptureStatistics {
public:
    void AddCapture(double ms);
    void AddEncode(double ms);
    void CountEncoded() { ++encoded_; }
    void CountUnchangedSkipped() { ++unchangedSkipped_; }
    void CountLate() { ++late_; }
    void CountIdlePaced() { ++idlePaced_; }
    // Logs the window and starts the next one once it is 30 seconds old.
    void ReportWhenDue(int64_t now);

private:
    int64_t start_ = 0;
    int encoded_ = 0;
    int unchangedSkipped_ = 0;
    int late_ = 0;
    int idlePaced_ = 0;
    double captureSum_ = 0;
    double captureMax_ = 0;
    int64_t captureSamples_ = 0;
    double encodeSum_ = 0;
    double encodeMax_ = 0;
    int64_t encodeSamples_ = 0;
};

}  // namespace ksv::agent
