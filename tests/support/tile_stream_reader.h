// The viewer's side of the tile stream, for tests: reads the messages a
// sender handed to its transport, one transport unit at a time, reassembles
// fragments, unwraps envelopes and checks every rule of the message layer on
// the way. It keeps the frames and heartbeats it read, so a test can compare
// what arrived with what was sent.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ksv::agent::testing {

struct StreamTile {
    int index = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    uint8_t kind = 0;
    std::vector<uint8_t> payload;
};

struct StreamFrame {
    uint32_t sequence = 0;
    uint32_t epoch = 0;  // the envelope's epoch; 0 when the frame came bare
    bool keyframe = false;
    int width = 0;
    int height = 0;
    int tileHeight = 0;
    int declaredTiles = 0;  // the header's tile count
    int batches = 0;
    std::vector<StreamTile> tiles;

    bool Complete() const { return static_cast<int>(tiles.size()) == declaredTiles; }
};

struct StreamHeartbeat {
    uint32_t nextSequence = 0;
    uint32_t epoch = 0;  // 0 when it came bare
    bool enveloped = false;
};

class TileStreamReader {
public:
    // The protocol the sender's transport announced: it decides whether
    // envelopes and fragments may and must appear.
    explicit TileStreamReader(std::string protocolId = "kestrava.tiles.v3");

    // One message as the transport delivered it. False at the first broken
    // rule (see Error); everything after that is ignored.
    bool Read(std::span<const uint8_t> message);
    bool ReadAll(const std::vector<std::vector<uint8_t>>& messages);
    // The stream has ended: no fragmented message may be left half way and
    // the last frame must have all its tiles, unless the connection closed in
    // the middle of them (streamWasCut).
    bool Finish(bool streamWasCut = false);

    bool Ok() const { return error_.empty(); }
    const std::string& Error() const { return error_; }

    const std::vector<StreamFrame>& Frames() const { return frames_; }
    const std::vector<StreamHeartbeat>& Heartbeats() const { return heartbeats_; }
    // Messages read, of them envelopes and fragments, and the longest one.
    size_t Messages() const { return messages_; }
    size_t Envelopes() const { return envelopes_; }
    size_t Fragments() const { return fragments_; }
    size_t ReassembledMessages() const { return reassembled_; }
    size_t LongestMessage() const { return longest_; }

private:
    struct Envelope {
        bool present = false;
        uint32_t epoch = 0;
        int width = 0;
        int height = 0;
        bool operator==(const Envelope&) const = default;
    };

    bool Fail(std::string text);
    bool ReadUnit(std::span<const uint8_t> message, const Envelope& envelope);
    bool ReadFragment(std::span<const uint8_t> message, const Envelope& envelope);
    bool ReadLogical(std::span<const uint8_t> message, const Envelope& envelope);
    bool ReadFrameHeader(std::span<const uint8_t> message, const Envelope& envelope);
    bool ReadBatch(std::span<const uint8_t> message, const Envelope& envelope);
    bool ReadHeartbeat(std::span<const uint8_t> message, const Envelope& envelope);
    bool CheckFrameEnvelope(const Envelope& envelope, const StreamFrame& frame, std::string_view what);

    std::string protocol_;
    bool envelopesAllowed_;
    bool fragmentsAllowed_;
    std::string error_;

    std::vector<StreamFrame> frames_;
    std::vector<StreamHeartbeat> heartbeats_;
    uint32_t nextSequence_ = 0;
    uint32_t epoch_ = 0;  // the epoch of the frames read so far
    bool seenEnvelope_ = false;
    uint64_t lastBatchPayload_ = 0;  // of the frame's previous batch
    int lastTileIndex_ = -1;

    // Reassembly of one fragmented message.
    bool reassembling_ = false;
    uint32_t nextMessageId_ = 0;
    uint32_t fragmentId_ = 0;
    uint32_t fragmentTotal_ = 0;
    uint32_t fragmentCount_ = 0;
    uint32_t fragmentNextIndex_ = 0;
    Envelope fragmentEnvelope_;
    std::vector<uint8_t> reassembly_;

    size_t messages_ = 0;
    size_t envelopes_ = 0;
    size_t fragments_ = 0;
    size_t reassembled_ = 0;
    size_t longest_ = 0;
};

}  // namespace ksv::agent::testing
