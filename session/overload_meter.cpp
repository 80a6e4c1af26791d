#include "session/overload_meter.h"

namespace ksv::agent {
namespace {

constexpr int64_t kWindowMs = 5000;
// Fewer iterations say too little about the loop.
constexpr int64_t kMinIterations = 10;
// Late iterations above this share of a window mean overload.
constexpr int64_t kLateShareDivisor = 5;
constexpr int64_t kClearAfterMs = 10000;

}  // namespace

void OverloadMeter::CountLate(int64_t now) {
    ++late_;
    lastLate_ = now;
}

void OverloadMeter::EndIteration(int64_t now) {
    ++iterations_;
    if (now - windowStart_ >= kWindowMs) {
        if (iterations_ >= kMinIterations && late_ * kLateShareDivisor > iterations_) overloaded_ = true;
        windowStart_ = now;
        iterations_ = 0;
        late_ = 0;
    }
    if (overloaded_ && now - lastLate_ >= kClearAfterMs) overloaded_ = false;
}

}  // namespace ksv::agent
