#include "session/encode_decision.h"

namespace ksv::agent {
namespace {

constexpr int64_t kStillAfterMs = 1000;
constexpr int64_t kBurstAgeMs = 100;
constexpr int64_t kRefineSpacingMs = 120;

}  // namespace

FrameOrder EncodeChoice::Order() const {
    FrameOrder order;
    order.raised = Raised();
    if (repaint) {
        order.request = FrameRequest::Keyframe;
    } else if (settle) {
        order.request = FrameRequest::CoarseRefine;
    } else if (refine) {
        order.request = FrameRequest::LosslessRefine;
    }
    return order;
}

bool EncodeDecision::StillForASecond(int64_t now) const { return idleSince_ >= 0 && now - idleSince_ >= kStillAfterMs; }

EncodeChoice EncodeDecision::Choose(int64_t t, bool changed, bool repaint, const LinkState& link,
                                    const ChannelHeartbeats& heartbeats) {
    EncodeChoice choice;
    choice.changed = changed;
    choice.repaint = repaint;
    choice.keepaliveDue = heartbeats.KeepaliveDue(t);

    const bool previous = previousChanged_;
    previousChanged_ = changed;
    if (changed) {
        if (!dirty_) burstStart_ = t;
        dirty_ = true;
        idleSince_ = -1;
        if (t - burstStart_ >= kBurstAgeMs) burstOld_ = true;
    } else {
        if (idleSince_ < 0) idleSince_ = t;
        burstOld_ = dirty_ && t - burstStart_ >= kBurstAgeMs;
    }
    const bool encodeNow = (changed && (link.idle || !previous || burstOld_)) || (!changed && dirty_);
    choice.settle = lossyPending_ && !changed && !dirty_;
    if (choice.settle) lossyPending_ = false;
    choice.refine = !changed && !dirty_ && !repaint && !choice.settle &&
                    (!refinedBefore_ || t - lastRefine_ >= kRefineSpacingMs) && link.open && link.refinable;
    if (choice.refine) {
        refinedBefore_ = true;
        lastRefine_ = t;
    }
    choice.encode = (!heartbeats.AnyFrameSent() && link.open) || repaint || choice.settle || choice.refine ||
                    choice.keepaliveDue || encodeNow;
    return choice;
}

void EncodeDecision::Record(int64_t t, EncodeOutcome& outcome, ChannelHeartbeats& heartbeats) {
    if (outcome.sent.bytes > 0) {
        outcome.firstFrame = !heartbeats.AnyFrameSent();
        heartbeats.FrameSent(t);
        dirty_ = false;
        if (outcome.sent.coarse) lossyPending_ = true;
        return;
    }
    // A frame that codes to no tiles differs in nothing from what the viewer
    // shows (a change notice came twice, or the screen went back): no change
    // is left unsent, so the screen counts as still from here on and can
    // settle and refine.
    if (outcome.sent.encoded) dirty_ = false;
    outcome.heartbeatInstead = outcome.choice.keepaliveDue;
}

}  // namespace ksv::agent
