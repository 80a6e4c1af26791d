// The capture loop's frame stream over the session's tile sender. The coder
// settings reach the sender from the loop's snapshot only, just before the
// frame they code, so that a frame prepared gray is also coded gray.
#pragma once

#include <optional>

#include "session/frame_stream.h"

namespace ksv::agent {

class TileStreamSender;

class SenderFrameStream final : public FrameStream {
public:
    explicit SenderFrameStream(TileStreamSender& sender) : sender_(sender) {}

    bool HasPending() const override;
    void PumpPending() override;
    bool IsOpen() const override;
    LinkState Link() const override;
    void SendHeartbeat() override;
    SentFrame Send(const CapturedFrame& frame, const FrameOrder& order, const CoderSettings& coder) override;

private:
    void Apply(const CoderSettings& coder);

    TileStreamSender& sender_;
    // What the sender was last given; none before the first frame.
    std::optional<CoderSettings> applied_;
};

}  // namespace ksv::agent
