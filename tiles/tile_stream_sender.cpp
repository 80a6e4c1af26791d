#include "tiles/tile_stream_sender.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <stdexcept>
#include <utility>

#include "capture/screen_capturer.h"
#include "common/log_rate_limiter.h"
#include "common/logger.h"
#include "platform/clock.h"
#include "tiles/oversized_tile.h"
#include "tiles/tile_batch.h"
#include "tiles/tile_encoder.h"
#include "tiles/tile_envelope.h"
#include "tiles/tile_fragment.h"
#include "tiles/tile_frame_header.h"
#include "tiles/tile_heartbeat.h"
#include "tiles/tile_message_format.h"

namespace ksv::agent {
namespace {

// One pump moves at most this much (its first message may be larger).
constexpr uint64_t kPumpLimit = 65536;
// Frames at least this large are logged even when nothing else is special.
constexpr int64_t kLoggedFrameBytes = 40960;
constexpr int64_t kDropsPerLogLine = 10;

}  // namespace

TileStreamSender::TileStreamSender(std::unique_ptr<TileTransport> transportIn, TileImageCodec* codecIn,
                                   const TileOptions& optionsIn)
    : transport(std::move(transportIn)),
      codec(codecIn),
      options(optionsIn),
      tileQ(std::clamp(optionsIn.tileQ, 1, 100)),
      paletteColors(std::clamp(optionsIn.paletteColors, 1, 256)),
      losslessBudget(std::clamp(optionsIn.losslessBudget, 0, 32)) {}

TileStreamSender::~TileStreamSender() {
    pending.clear();
    encoder.reset();
    transport.reset();
}

void TileStreamSender::SetQuality(int newTileQ, int newPaletteColors, int newLosslessBudget) {
    tileQ = std::clamp(newTileQ, 1, 100);
    paletteColors = std::clamp(newPaletteColors, 1, 256);
    if (newLosslessBudget >= 0) losslessBudget = newLosslessBudget;
    if (encoder) encoder->SetQuality(tileQ, paletteColors, losslessBudget);
}

int64_t TileStreamSender::SendFrame(const CapturedFrame& frame) {
    lastFrameEncoded = false;
    if (!transport->IsOpen()) return 0;
    // The channel is empty while messages still wait here: the link is ahead
    // of the pump, and a frame dropped now says nothing about the link.
    const bool linkWaiting = messagesHeldBack && transport->QueuedBytes() == 0;
    PumpPending();
    const uint64_t budget = ComputeBacklogBudget(transport->QueuedBytes());
    if (!pending.empty() || transport->QueuedBytes() > budget) {
        CountDrop(budget, !linkWaiting);
        return 0;
    }

    if (!encoder || frame.width != encoderWidth || frame.height != encoderHeight) {
        TileOptions encoderOptions = options;
        encoderOptions.tileQ = tileQ;
        encoderOptions.paletteColors = paletteColors;
        encoderOptions.losslessBudget = losslessBudget;
        encoder.reset();
        encoder = std::make_unique<TileEncoder>(frame.width, frame.height, codec, encoderOptions);
        encoder->SetGrayscale(grayscale);
        encoderWidth = frame.width;
        encoderHeight = frame.height;
        keyframePending = true;
    }
    if (keyframePending) {
        encoder->RequestKeyframe();
        keyframePending = false;
    }
    useWebp = congestion.FavoursWebp() && !overloaded;
    encoder->SetUseWebp(useWebp);
    encoder->SetProbeEnabled(!overloaded);

    const auto encodeStart = platform::SteadyNow();
    EncodedFrame encoded = encoder->EncodeFrame(std::span<const uint8_t>(frame.pixels, frame.size));
    const int64_t encodeMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(platform::SteadyNow() - encodeStart).count();
    lastFrameCoarse = encoded.coarse;
    lastFrameEncoded = true;
    if (encoded.tiles.empty()) return 0;

    // Under v3 every message must fit the fragment limit.
    if (transport->ProtocolId() == kTileProtocolV3) {
        FitOversizedTiles(encoded, frame);
        if (encoded.tiles.empty()) {
            // A keyframe that could not go out at all stays due.
            if (encoded.keyframe) keyframePending = true;
            return 0;
        }
    }

    const uint32_t seq = nextSequence++;
    if (encoded.keyframe) ++epoch;

    // A keyframe that a viewer's request caused is logged within that
    // request's line limit.
    LogRateLimiter* const lines = encoded.keyframe ? std::exchange(keyframeLines, nullptr) : nullptr;
    if ((encoded.keyframe || encoded.losslessRefine || encoded.bytes >= kLoggedFrameBytes) &&
        (lines == nullptr || lines->Admit())) {
        Logger::Instance().Info("[tiles] frame seq=%u tiles=%d/%d lossless=%d bytes=%lld enc=%lldms backlog=%lluKB%s%s%s",
                                seq, encoded.tileCount, encoded.gridTiles, encoded.losslessTiles,
                                static_cast<long long>(encoded.bytes), static_cast<long long>(encodeMs),
                                static_cast<unsigned long long>(transport->QueuedBytes() / 1024),
                                encoded.keyframe ? " keyframe" : "", encoded.coarse ? " coarse" : "",
                                encoded.losslessRefine ? " lossless-refine" : "");
    }

    QueueMessage(BuildTileFrameHeader({.sequence = seq,
                                       .keyframe = encoded.keyframe,
                                       .width = frame.width,
                                       .height = frame.height,
                                       .tileHeight = encoder->Grid().tileHeight,
                                       .tileCount = static_cast<int32_t>(encoded.tiles.size())}));
    const std::span<const EncodedTile> tiles(encoded.tiles);
    const std::vector<TileBatchRange> batches = PlanTileBatches(tiles);
    for (const TileBatchRange& batch : batches) {
        if (!transport->IsOpen()) return encoded.bytes;
        QueueMessage(BuildTileBatchMessage(seq, tiles.subspan(batch.first, batch.count)));
    }
    PumpPending();
    return encoded.bytes;
}

void TileStreamSender::FitOversizedTiles(EncodedFrame& encoded, const CapturedFrame& frame) {
    const uint64_t limit = LargestCarriableTilePayload();
    const int quality = encoded.coarse ? std::min(tileQ, options.coarseQuality) : tileQ;
    for (auto it = encoded.tiles.begin(); it != encoded.tiles.end();) {
        const uint64_t before = it->payload.size();
        if (before <= limit) {
            ++it;
            continue;
        }
        const bool wasLossless = IsLossless(it->kind);
        if (wasLossless) encoded.losslessTiles -= 1;
        encoded.bytes -= static_cast<int64_t>(before);
        if (RecodeTileToFit(*it, frame.pixels, frame.width, codec, quality, limit)) {
            if (!oversizeLogged) {
                oversizeLogged = true;
                Logger::Instance().Info("[tiles] tile %d recoded as JPEG: %llu B payload is too large to send",
                                        it->index, static_cast<unsigned long long>(before));
            }
            encoded.bytes += static_cast<int64_t>(it->payload.size());
            ++it;
            continue;
        }
        if (!oversizeLogged) {
            oversizeLogged = true;
            Logger::Instance().Info("[tiles] tile %d left out: %llu B payload is too large to send", it->index,
                                    static_cast<unsigned long long>(before));
        }
        it = encoded.tiles.erase(it);
    }
    encoded.tileCount = static_cast<int32_t>(encoded.tiles.size());
}

void TileStreamSender::CountDrop(uint64_t budget, bool linkBehind) {
    droppedFrames += 1;
    if (linkBehind) congestion.DroppedWhileBehind(platform::GetTickCount64());
    if (droppedFrames - droppedAtLastLog >= kDropsPerLogLine) {
        Logger::Instance().Info(
            "[tiles] backpressure: %lld frames dropped (channel backlog %llu KB > %llu KB allowed at %.0f KB/s "
            "measured drain)",
            static_cast<long long>(droppedFrames), static_cast<unsigned long long>(transport->QueuedBytes() / 1024),
            static_cast<unsigned long long>(budget / 1024), congestion.DrainEstimate() / 1024.0);
        droppedAtLastLog = droppedFrames;
    }
}

int TileStreamSender::SendHeartbeat() {
    if (!transport->IsOpen()) return 0;
    const std::vector<uint8_t> heartbeat = WrapEnvelope(BuildTileHeartbeat(nextSequence));
    transport->Send(heartbeat);
    return static_cast<int>(heartbeat.size());
}

int64_t TileStreamSender::PumpPending() {
    if (!transport->IsOpen() || pending.empty()) return 0;
    const uint64_t budget = ComputeBacklogBudget(transport->QueuedBytes());
    uint64_t sent = 0;
    while (!pending.empty()) {
        const uint64_t backlog = transport->QueuedBytes();
        const uint64_t size = pending.front().size();
        // An idle channel takes any one message; a busy one only what fits
        // in the room the budget leaves.
        if (backlog != 0 && (backlog >= budget || size > budget - backlog)) break;
        if (sent > 0 && sent + size > kPumpLimit) break;
        transport->Send(pending.front());
        pendingBytes -= size;
        sent += size;
        pending.pop_front();
        if (sent >= kPumpLimit) break;
    }
    messagesHeldBack = !pending.empty();
    return static_cast<int64_t>(sent);
}

void TileStreamSender::QueueMessage(std::vector<uint8_t>&& message) {
    if (!TileMessageNeedsFragments(transport->ProtocolId(), message.size())) {
        // Before the first keyframe the message goes out as it is, uncopied.
        PushPending(TileEnvelopeDue(epoch, transport->ProtocolId()) ? WrapEnvelope(message) : std::move(message));
        return;
    }
    std::vector<std::vector<uint8_t>> fragments;
    try {
        fragments = FragmentMessage(nextMessageId, message);
    } catch (const std::out_of_range&) {
        // Only a single tile above the limit makes such a message, and
        // SendFrame re-codes or leaves out those before they get here.
        return;
    }
    nextMessageId += 1;
    if (!fragmentationLogged) {
        fragmentationLogged = true;
        Logger::Instance().Info("[tiles] v3 fragmentation active: %zu B message split into %zu fragments of at most %d B",
                                message.size(), fragments.size(), static_cast<int>(kTileTransportUnit));
    }
    for (const std::vector<uint8_t>& fragment : fragments) PushPending(WrapEnvelope(fragment));
}

std::vector<uint8_t> TileStreamSender::WrapEnvelope(const std::vector<uint8_t>& message) const {
    if (!TileEnvelopeDue(epoch, transport->ProtocolId())) return message;
    return BuildTileEnvelope({.epoch = epoch, .width = encoderWidth, .height = encoderHeight}, message);
}

void TileStreamSender::PushPending(std::vector<uint8_t>&& message) {
    pendingBytes += message.size();
    pending.push_back(std::move(message));
}

uint64_t TileStreamSender::ComputeBacklogBudget(uint64_t queued) {
    const uint64_t sent = transport->SentBytes();
    congestion.Look(queued, sent, messagesHeldBack, platform::GetTickCount64());
    return congestion.Budget();
}

void TileStreamSender::RequestKeyframe(LogRateLimiter* lines) {
    keyframePending = true;
    keyframeLines = lines;
    if (encoder) encoder->RequestKeyframe();
}

void TileStreamSender::RequestCoarseRefine() {
    if (encoder && encoder->HasCoarseTiles()) encoder->RequestCoarseRefine();
}

void TileStreamSender::RequestLosslessRefine() {
    if (encoder && encoder->HasRefinableTiles()) encoder->RequestLosslessRefine();
}

bool TileStreamSender::HasRefinableTiles() const { return encoder && encoder->HasRefinableTiles(); }

void TileStreamSender::SetOverloaded(bool value) { overloaded = value; }

bool TileStreamSender::SetGrayscale(bool gray) {
    if (gray == grayscale) return false;
    grayscale = gray;
    if (encoder) encoder->SetGrayscale(gray);
    return true;
}

bool TileStreamSender::IsOpen() const { return transport->IsOpen(); }

uint64_t TileStreamSender::ChannelBacklog() const { return transport->QueuedBytes(); }

}  // namespace ksv::agent
