#include "session/sender_frame_stream.h"

#include <algorithm>

#include "tiles/tile_stream_sender.h"

namespace ksv::agent {

bool SenderFrameStream::HasPending() const { return sender_.HasPending(); }

void SenderFrameStream::PumpPending() { sender_.PumpPending(); }

bool SenderFrameStream::IsOpen() const { return sender_.IsOpen(); }

LinkState SenderFrameStream::Link() const {
    LinkState link;
    link.open = sender_.IsOpen();
    link.idle = link.open && !sender_.HasPending() && sender_.ChannelBacklog() == 0;
    link.refinable = link.open && sender_.HasRefinableTiles();
    return link;
}

void SenderFrameStream::SendHeartbeat() { sender_.SendHeartbeat(); }

void SenderFrameStream::Apply(const CoderSettings& coder) {
    if (applied_ == coder) return;
    const TileSettings& tiles = coder.tiles;
    if (!applied_ || applied_->tiles != tiles) sender_.SetQuality(tiles.tileQ, tiles.paletteColors, tiles.losslessBudget);
    sender_.SetGrayscale(coder.gray);
    sender_.SetOverloaded(coder.overloaded);
    applied_ = coder;
}

SentFrame SenderFrameStream::Send(const CapturedFrame& frame, const FrameOrder& order, const CoderSettings& coder) {
    Apply(coder);
    const TileSettings& tiles = coder.tiles;
    if (order.raised) sender_.SetQuality(std::max(tiles.tileQ, kRaisedQuality), tiles.paletteColors, -1);
    switch (order.request) {
        case FrameRequest::Keyframe: sender_.RequestKeyframe(order.keyframeLines); break;
        case FrameRequest::CoarseRefine: sender_.RequestCoarseRefine(); break;
        case FrameRequest::LosslessRefine: sender_.RequestLosslessRefine(); break;
        case FrameRequest::None:
            // A new stream size forces a keyframe; its line keeps to the
            // limit of the viewer's request that changed the size.
            if (order.keyframeLines != nullptr) sender_.RequestKeyframe(order.keyframeLines);
            break;
    }
    SentFrame sent;
    sent.bytes = sender_.SendFrame(frame);
    sent.coarse = sender_.LastFrameCoarse();
    sent.encoded = sender_.LastFrameEncoded();
    if (order.raised) sender_.SetQuality(tiles.tileQ, tiles.paletteColors, -1);
    return sent;
}

}  // namespace ksv::agent
