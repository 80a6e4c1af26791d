#include "session/encode_decision.h"

#include "tiles/tile_stream_sender.h"

namespace ksv::agent {
namespace {

constexpr int64_t kStillAfterMs = 1000;
constexpr int64_t kKeepaliveMs = 1000;
constexpr int64_t kBurstAgeMs = 100;
constexpr int64_t kRefineSpacingMs = 120;

}  // namespace

bool EncodeDecision::StillForASecond(int64_t now) const { return idleSince_ >= 0 && now - idleSince_ >= kStillAfterMs; }

bool EncodeDecision::KeepaliveDue(int64_t now) const { return now - lastSend_ >= kKeepaliveMs && framesSent_ > 0; }

EncodeChoice EncodeDecision::Decide(int64_t t, bool changed, bool repaint, const TileStreamSender& sender) {
    EncodeChoice choice;
    choice.changed = changed;
    choice.repaint = repaint;
    choice.keepaliveDue = KeepaliveDue(t);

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
    const bool linkIdle = sender.IsOpen() && !sender.HasPending() && sender.ChannelBacklog() == 0;
    const bool encodeNow = (changed && (linkIdle || !previous || burstOld_)) || (!changed && dirty_);
    choice.settle = lossyPending_ && !changed && !dirty_;
    if (choice.settle) lossyPending_ = false;
    choice.refine = !changed && !dirty_ && !repaint && !choice.settle &&
                    (!refinedBefore_ || t - lastRefine_ >= kRefineSpacingMs) && sender.IsOpen() &&
                    sender.HasRefinableTiles();
    if (choice.refine) {
        refinedBefore_ = true;
        lastRefine_ = t;
    }
    choice.encode = (framesSent_ == 0 && sender.IsOpen()) || repaint || choice.settle || choice.refine ||
                    choice.keepaliveDue || encodeNow;
    return choice;
}

int EncodeDecision::FrameSent(int64_t t, bool coarse) {
    lastSend_ = t;
    dirty_ = false;
    if (coarse) lossyPending_ = true;
    return ++framesSent_;
}

void EncodeDecision::NothingSent(bool encoded) {
    // A frame that codes to no tiles differs in nothing from what the viewer
    // shows (a change notice came twice, or the screen went back): no change
    // is left unsent, so the screen counts as still from here on and can
    // settle and refine.
    if (encoded) dirty_ = false;
}

}  // namespace ksv::agent
