#include "tests/support/tile_stream_reader.h"

#include <utility>

namespace ksv::agent::testing {
namespace {

// The reader spells the layout out on its own rather than sharing the
// writers' constants, so that a wrong constant there shows up here.
constexpr size_t kUnitLimit = 16384;         // v3 transport unit
constexpr size_t kFrameLimit = 8388608;      // what one connection frame carries
constexpr size_t kPiece = 16362;             // message bytes per fragment
constexpr size_t kEnvelopeBytes = 9;
constexpr size_t kFragmentHeaderBytes = 13;
constexpr uint64_t kBatchPayloadLimit = 49152;

uint32_t Be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

TileStreamReader::TileStreamReader(std::string protocolId)
    : protocol_(std::move(protocolId)),
      envelopesAllowed_(protocol_ == "kestrava.tiles.v2" || protocol_ == "kestrava.tiles.v3"),
      fragmentsAllowed_(protocol_ == "kestrava.tiles.v3") {}

bool TileStreamReader::Fail(std::string text) {
    if (error_.empty()) error_ = "message " + std::to_string(messages_) + ": " + std::move(text);
    return false;
}

bool TileStreamReader::ReadAll(const std::vector<std::vector<uint8_t>>& messages) {
    for (const auto& message : messages) {
        if (!Read(message)) return false;
    }
    return Ok();
}

bool TileStreamReader::Read(std::span<const uint8_t> message) {
    if (!Ok()) return false;
    ++messages_;
    if (message.size() > longest_) longest_ = message.size();
    if (message.empty()) return Fail("empty message");
    if (message.size() > kFrameLimit) return Fail("longer than one connection frame: " + std::to_string(message.size()));
    if (fragmentsAllowed_ && message.size() > kUnitLimit) {
        return Fail("longer than one transport unit: " + std::to_string(message.size()));
    }

    if (message[0] != 5) {
        if (seenEnvelope_) return Fail("bare message after the first envelope");
        return ReadUnit(message, Envelope{});
    }
    if (!envelopesAllowed_) return Fail("envelope on a protocol without envelopes");
    if (message.size() <= kEnvelopeBytes) return Fail("envelope without an inner message");
    Envelope envelope{true, Be32(message.data() + 1), static_cast<int>(Be16(message.data() + 5)),
                      static_cast<int>(Be16(message.data() + 7))};
    if (envelope.epoch == 0) return Fail("envelope with epoch 0");
    if (envelope.width == 0 || envelope.height == 0) return Fail("envelope with an empty stream size");
    ++envelopes_;
    seenEnvelope_ = true;
    const auto inner = message.subspan(kEnvelopeBytes);
    if (inner[0] == 5) return Fail("envelope inside an envelope");
    return ReadUnit(inner, envelope);
}

bool TileStreamReader::ReadUnit(std::span<const uint8_t> message, const Envelope& envelope) {
    if (message[0] == 6) return ReadFragment(message, envelope);
    if (reassembling_ && message[0] != 4) return Fail("message between the fragments of another");
    if (fragmentsAllowed_ && message.size() + kEnvelopeBytes > kUnitLimit) {
        return Fail("unfragmented message of " + std::to_string(message.size()) + " bytes");
    }
    return ReadLogical(message, envelope);
}

bool TileStreamReader::ReadFragment(std::span<const uint8_t> message, const Envelope& envelope) {
    if (!fragmentsAllowed_) return Fail("fragment on a protocol without fragments");
    if (message.size() <= kFragmentHeaderBytes) return Fail("fragment without a piece");
    ++fragments_;
    const uint32_t id = Be32(message.data() + 1);
    const uint32_t total = Be32(message.data() + 5);
    const uint32_t index = Be16(message.data() + 9);
    const uint32_t count = Be16(message.data() + 11);
    if (total == 0 || total > kFrameLimit) return Fail("fragment total " + std::to_string(total));
    if (total + kEnvelopeBytes <= kUnitLimit) return Fail("fragments of a message that fits one unit");
    if (count != (total + kPiece - 1) / kPiece) return Fail("fragment count " + std::to_string(count));
    if (index >= count) return Fail("fragment index beyond its count");
    const size_t expectedPiece = index + 1 < count ? kPiece : total - size_t{index} * kPiece;
    if (message.size() - kFragmentHeaderBytes != expectedPiece) return Fail("fragment piece of the wrong length");

    if (!reassembling_) {
        if (index != 0) return Fail("fragmented message starts at index " + std::to_string(index));
        if (id != nextMessageId_) {
            return Fail("message id " + std::to_string(id) + ", expected " + std::to_string(nextMessageId_));
        }
        reassembling_ = true;
        fragmentId_ = id;
        fragmentTotal_ = total;
        fragmentCount_ = count;
        fragmentNextIndex_ = 0;
        fragmentEnvelope_ = envelope;
        reassembly_.clear();
        reassembly_.reserve(total);
    } else {
        if (id != fragmentId_ || total != fragmentTotal_ || count != fragmentCount_) {
            return Fail("fragment of another message in the middle of message id " + std::to_string(fragmentId_));
        }
        if (!(envelope == fragmentEnvelope_)) return Fail("fragments of one message under different envelopes");
    }
    if (index != fragmentNextIndex_) return Fail("fragment index " + std::to_string(index) + " out of order");
    reassembly_.insert(reassembly_.end(), message.begin() + kFragmentHeaderBytes, message.end());
    ++fragmentNextIndex_;
    if (fragmentNextIndex_ < fragmentCount_) return true;

    reassembling_ = false;
    ++nextMessageId_;
    ++reassembled_;
    const std::vector<uint8_t> whole = std::move(reassembly_);
    reassembly_.clear();
    if (whole[0] != 1 && whole[0] != 3) return Fail("fragmented message of type " + std::to_string(whole[0]));
    return ReadLogical(whole, envelope);
}

bool TileStreamReader::ReadLogical(std::span<const uint8_t> message, const Envelope& envelope) {
    switch (message[0]) {
        case 1: return ReadFrameHeader(message, envelope);
        case 3: return ReadBatch(message, envelope);
        case 4: return ReadHeartbeat(message, envelope);
        default: return Fail("message type " + std::to_string(message[0]));
    }
}

bool TileStreamReader::CheckFrameEnvelope(const Envelope& envelope, const StreamFrame& frame, std::string_view what) {
    if (!envelopesAllowed_) return true;
    if (frame.epoch == 0) {
        if (envelope.present) return Fail(std::string(what) + " enveloped before the first keyframe");
        return true;
    }
    if (!envelope.present) return Fail(std::string(what) + " of a frame after a keyframe came bare");
    if (envelope.epoch != frame.epoch) {
        return Fail(std::string(what) + " under epoch " + std::to_string(envelope.epoch) + ", frame epoch " +
                    std::to_string(frame.epoch));
    }
    if (envelope.width != frame.width || envelope.height != frame.height) {
        return Fail(std::string(what) + " envelope size " + std::to_string(envelope.width) + "x" +
                    std::to_string(envelope.height) + " for a " + std::to_string(frame.width) + "x" +
                    std::to_string(frame.height) + " frame");
    }
    return true;
}

bool TileStreamReader::ReadFrameHeader(std::span<const uint8_t> message, const Envelope& envelope) {
    if (message.size() != 14) return Fail("frame header of " + std::to_string(message.size()) + " bytes");
    if (!frames_.empty() && !frames_.back().Complete()) {
        const StreamFrame& last = frames_.back();
        return Fail("frame " + std::to_string(last.sequence) + " ended with " + std::to_string(last.tiles.size()) +
                    " of its " + std::to_string(last.declaredTiles) + " tiles");
    }
    StreamFrame frame;
    frame.sequence = Be32(message.data() + 1);
    if (message[5] > 1) return Fail("keyframe byte " + std::to_string(message[5]));
    frame.keyframe = message[5] == 1;
    frame.width = static_cast<int>(Be16(message.data() + 6));
    frame.height = static_cast<int>(Be16(message.data() + 8));
    frame.tileHeight = static_cast<int>(Be16(message.data() + 10));
    frame.declaredTiles = static_cast<int>(Be16(message.data() + 12));
    if (frame.sequence != nextSequence_) {
        return Fail("frame sequence " + std::to_string(frame.sequence) + ", expected " + std::to_string(nextSequence_));
    }
    if (frame.width == 0 || frame.height == 0 || frame.tileHeight == 0) return Fail("frame header with a zero size");
    if (frame.declaredTiles == 0) return Fail("frame header without tiles");
    if (frames_.empty() && !frame.keyframe) return Fail("the first frame is not a keyframe");
    if (frame.keyframe) ++epoch_;
    frame.epoch = envelopesAllowed_ ? epoch_ : 0;
    if (!CheckFrameEnvelope(envelope, frame, "frame header")) return false;
    if (!frame.keyframe && !frames_.empty() &&
        (frame.width != frames_.back().width || frame.height != frames_.back().height)) {
        return Fail("the frame size changed without a keyframe");
    }
    ++nextSequence_;
    lastBatchPayload_ = 0;
    lastTileIndex_ = -1;
    frames_.push_back(std::move(frame));
    return true;
}

bool TileStreamReader::ReadBatch(std::span<const uint8_t> message, const Envelope& envelope) {
    if (message.size() < 7) return Fail("batch shorter than its header");
    if (frames_.empty()) return Fail("batch before any frame header");
    StreamFrame& frame = frames_.back();
    if (Be32(message.data() + 1) != frame.sequence) return Fail("batch sequence differs from its frame's");
    if (!CheckFrameEnvelope(envelope, frame, "batch")) return false;
    const size_t entries = Be16(message.data() + 5);
    if (entries == 0) return Fail("batch without entries");
    if (frame.tiles.size() + entries > static_cast<size_t>(frame.declaredTiles)) {
        return Fail("batches carry more tiles than the frame header counts");
    }

    size_t offset = 7;
    uint64_t payloadSum = 0;
    for (size_t i = 0; i < entries; ++i) {
        if (message.size() - offset < 15) return Fail("batch entry cut short");
        const uint8_t* entry = message.data() + offset;
        StreamTile tile;
        tile.index = static_cast<int>(Be16(entry));
        tile.x = static_cast<int>(Be16(entry + 2));
        tile.y = static_cast<int>(Be16(entry + 4));
        tile.width = static_cast<int>(Be16(entry + 6));
        tile.height = static_cast<int>(Be16(entry + 8));
        tile.kind = entry[10];
        const uint32_t length = Be32(entry + 11);
        offset += 15;
        if (message.size() - offset < length) return Fail("tile payload runs past its batch");
        tile.payload.assign(message.begin() + offset, message.begin() + offset + length);
        offset += length;

        if (tile.kind < 1 || tile.kind > 4) return Fail("tile kind " + std::to_string(tile.kind));
        if (tile.index <= lastTileIndex_) return Fail("tile indices not ascending within the frame");
        if (tile.width == 0 || tile.height == 0 || tile.x + tile.width > frame.width ||
            tile.y + tile.height > frame.height || tile.height > frame.tileHeight) {
            return Fail("tile " + std::to_string(tile.index) + " outside its frame");
        }
        if (i == 0 && frame.batches > 0 && lastBatchPayload_ + length <= kBatchPayloadLimit) {
            return Fail("batch closed before a tile that would have fitted");
        }
        lastTileIndex_ = tile.index;
        payloadSum += length;
        frame.tiles.push_back(std::move(tile));
    }
    if (offset != message.size()) return Fail("bytes after the last batch entry");
    if (entries > 1 && payloadSum > kBatchPayloadLimit) return Fail("batch of several tiles above 49152 payload bytes");
    lastBatchPayload_ = payloadSum;
    ++frame.batches;
    return true;
}

bool TileStreamReader::ReadHeartbeat(std::span<const uint8_t> message, const Envelope& envelope) {
    if (message.size() != 5) return Fail("heartbeat of " + std::to_string(message.size()) + " bytes");
    StreamHeartbeat heartbeat{Be32(message.data() + 1), envelope.epoch, envelope.present};
    // A heartbeat overtakes queued frame data, so it may name a later frame
    // than the last one read, never an earlier one.
    if (heartbeat.nextSequence < nextSequence_) return Fail("heartbeat names a frame already read");
    if (!heartbeats_.empty() && heartbeat.nextSequence < heartbeats_.back().nextSequence) {
        return Fail("heartbeat sequence went back");
    }
    if (envelope.present) {
        if (envelope.epoch < epoch_) return Fail("heartbeat under an older epoch");
        if (!heartbeats_.empty() && envelope.epoch < heartbeats_.back().epoch) return Fail("heartbeat epoch went back");
    }
    heartbeats_.push_back(heartbeat);
    return true;
}

bool TileStreamReader::Finish(bool streamWasCut) {
    if (!Ok()) return false;
    if (streamWasCut) return true;
    if (reassembling_) return Fail("the stream ended inside a fragmented message");
    if (!frames_.empty() && !frames_.back().Complete()) {
        const StreamFrame& last = frames_.back();
        return Fail("the last frame has " + std::to_string(last.tiles.size()) + " of its " +
                    std::to_string(last.declaredTiles) + " tiles");
    }
    return true;
}

}  // namespace ksv::agent::testing
