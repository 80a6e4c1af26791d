#include "platform/sim/sim_jpeg_library.h"

namespace ksv::platform::sim {

class SimJpegCodec final : public JpegCodec {
public:
    explicit SimJpegCodec(SimJpegLibrary& library) : library_(library) {}

    std::vector<uint8_t> Encode(std::span<const uint8_t> bgra, int width, int height, int quality) override {
        library_.Record({width, height, quality, bgra.size()});
        return {0xFF,
                0xD8,
                static_cast<uint8_t>(quality),
                static_cast<uint8_t>(width & 0xFF),
                static_cast<uint8_t>((width >> 8) & 0xFF),
                static_cast<uint8_t>(height & 0xFF),
                static_cast<uint8_t>((height >> 8) & 0xFF),
                0xFF,
                0xD9};
    }

    // Nothing the simulated library writes is a decodable image.
    bool Decode(std::span<const uint8_t>, int, int, std::vector<uint8_t>& bgra) override {
        bgra.clear();
        return false;
    }

private:
    SimJpegLibrary& library_;
};

void SimJpegLibrary::SetUnavailable(uint32_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    unavailableStatus_ = status;
}

std::unique_ptr<JpegCodec> SimJpegLibrary::OpenCodec(uint32_t& status) {
    std::lock_guard<std::mutex> lock(mutex_);
    status = unavailableStatus_;
    if (unavailableStatus_ != 0) return nullptr;
    return std::make_unique<SimJpegCodec>(*this);
}

std::vector<SimJpegEncodeCall> SimJpegLibrary::EncodeCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return encodeCalls_;
}

void SimJpegLibrary::Record(const SimJpegEncodeCall& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    encodeCalls_.push_back(call);
}

ScopedSimJpegLibrary::ScopedSimJpegLibrary() { InstallJpegLibrary(&library_); }

ScopedSimJpegLibrary::~ScopedSimJpegLibrary() { InstallJpegLibrary(nullptr); }

}  // namespace ksv::platform::sim
