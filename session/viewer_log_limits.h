// The session's log lines that each viewer message can cause, each kind kept
// to a few a second (the rest are counted into one later line). A kind's
// count still owed is written when the limits go with their session.
#pragma once

#include "common/log_rate_limiter.h"

namespace ksv::agent {

struct ViewerLogLimits {
    LogRateLimiter badMessage{"WRN", "[session] bad control message"};
    LogRateLimiter rejected{"WRN", "[session] viewer command rejected"};
    LogRateLimiter repaint{"INF", "[tiles] repaint requested by the supporter"};
    LogRateLimiter secureAttention{"INF", "[session] Ctrl+Alt+Del requested"};
    LogRateLimiter quality{"INF", "[quality] report"};
    // A viewer that flips monitors or viewport sizes changes what every
    // frame captures or streams.
    LogRateLimiter monitorSwitch{"INF", "[session] switched capture to monitor"};
    LogRateLimiter streamSize{"INF", "[session] streaming"};

    // The counts of seconds that have passed; with endNow, all of them.
    void Flush(bool endNow = false) {
        for (LogRateLimiter* limiter : {&badMessage, &rejected, &repaint, &secureAttention, &quality, &monitorSwitch,
                                        &streamSize}) {
            limiter->Flush(endNow);
        }
    }
    ~ViewerLogLimits() { Flush(true); }
};

}  // namespace ksv::agent
