// The session's producer of the tile stream. For every frame the capture loop
// offers, the sender first pushes out what is still queued, then either drops
// the frame because the link is behind, or encodes it and turns the result
// into tile-stream messages that it queues and pumps into its transport no
// faster than the channel drains.
//
// Backpressure works on whole frames: while anything is still queued, or the
// channel holds more than about 150 ms of its measured drain, frames are
// dropped before they are encoded. How much it may hold, and what a drop
// says about the link, is the sender's LinkCongestion (link_congestion.h).
//
// No lock of its own: callers keep its setters from racing with a frame
// being encoded.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "tiles/encoded_frame.h"
#include "tiles/link_congestion.h"
#include "tiles/tile_image_codec.h"
#include "tiles/tile_options.h"
#include "tiles/tile_transport.h"

namespace ksv::agent {

struct CapturedFrame;
class LogRateLimiter;
class TileEncoder;

class TileStreamSender {
public:
    // codec is borrowed and may be null (no photographic tiles then).
    TileStreamSender(std::unique_ptr<TileTransport> transport, TileImageCodec* codec, const TileOptions& options);
    // Queued messages are discarded, never sent.
    ~TileStreamSender();
    TileStreamSender(const TileStreamSender&) = delete;
    TileStreamSender& operator=(const TileStreamSender&) = delete;

    // tileQ is kept within 1..100 and paletteColors within 1..256; a negative
    // losslessBudget leaves the current one. A live encoder follows at once.
    void SetQuality(int tileQ, int paletteColors, int losslessBudget);
    // Encodes and queues one frame. Returns its payload bytes, or 0 when the
    // transport is closed, the frame was dropped or nothing changed.
    int64_t SendFrame(const CapturedFrame& frame);
    // Sends a heartbeat at once, past the queue; its length, or 0 when closed.
    int SendHeartbeat();
    // Moves queued messages to the transport as far as the backlog allows;
    // the bytes moved.
    int64_t PumpPending();

    // The next encoded frame is a keyframe. lines, when given, admits that
    // keyframe's log line: a viewer that asks for keyframes again and again
    // gets their lines within its limit (it must live as long as the sender).
    void RequestKeyframe(LogRateLimiter* lines = nullptr);
    // The next frame re-sends coarse tiles at full quality, if there are any.
    void RequestCoarseRefine();
    // A still next frame re-sends photographic tiles losslessly, if any can be.
    void RequestLosslessRefine();
    bool HasRefinableTiles() const;
    // The producer is overloaded: no WebP and no lossless probe from the next
    // frame on.
    void SetOverloaded(bool overloaded);
    // True when the setting changed.
    bool SetGrayscale(bool gray);

    bool UsesWebp() const { return useWebp; }
    bool LastFrameCoarse() const { return lastFrameCoarse; }
    // Whether the last SendFrame coded its frame, also when that found no
    // changed tile; false when the frame was dropped or the transport closed.
    bool LastFrameEncoded() const { return lastFrameEncoded; }
    // GetTickCount64 at the last frame dropped because the link was behind
    // (not while it waited for this sender's pump), 0 before any.
    uint64_t LastDropTick() const { return congestion.LastDropTick(); }
    // The link's rate in kbit/s at that drop (see link_congestion.h).
    int64_t LastDropKbps() const { return congestion.LastDropKbps(); }
    // The congestion figure for the rate ladder at nowTick (GetTickCount64):
    // LastDropKbps while that drop is at most 3 seconds old, else 0.
    int CongestedKbps(uint64_t nowTick) const { return congestion.RecentKbps(nowTick); }
    bool IsOpen() const;
    bool HasPending() const { return !pending.empty(); }
    uint64_t ChannelBacklog() const;

private:
    void QueueMessage(std::vector<uint8_t>&& message);
    uint64_t ComputeBacklogBudget(uint64_t queuedBytes);
    std::vector<uint8_t> WrapEnvelope(const std::vector<uint8_t>& message) const;
    void PushPending(std::vector<uint8_t>&& message);
    // Counts and logs a dropped frame; only a drop while the link is behind
    // becomes the session's congestion figure.
    void CountDrop(uint64_t budget, bool linkBehind);
    // Codes every tile too large for one carriable message again so that it
    // fits (see oversized_tile.h), or takes it out of the frame; the frame's
    // counts follow.
    void FitOversizedTiles(EncodedFrame& encoded, const CapturedFrame& frame);

    bool overloaded = false;
    std::unique_ptr<TileTransport> transport;
    TileImageCodec* codec;
    TileOptions options;
    int32_t tileQ;
    int32_t paletteColors;
    int32_t losslessBudget;
    std::unique_ptr<TileEncoder> encoder;
    int32_t encoderWidth = 0;
    int32_t encoderHeight = 0;
    uint32_t nextSequence = 0;
    uint32_t epoch = 0;
    uint32_t nextMessageId = 0;
    std::deque<std::vector<uint8_t>> pending;
    uint64_t pendingBytes = 0;
    bool keyframePending = true;
    bool lastFrameCoarse = false;
    bool lastFrameEncoded = false;
    bool useWebp = false;
    bool grayscale = false;
    bool fragmentationLogged = false;
    // The one-time line for a tile too large to send as coded.
    bool oversizeLogged = false;
    int64_t droppedFrames = 0;
    int64_t droppedAtLastLog = 0;
    LinkCongestion congestion;
    // Admits the log line of the keyframe requested last, if given.
    LogRateLimiter* keyframeLines = nullptr;
    // The last pump left messages behind (its budget or its limit held them).
    bool messagesHeldBack = false;
};

}  // namespace ksv::agent
