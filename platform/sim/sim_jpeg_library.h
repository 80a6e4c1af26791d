// A simulated JPEG library for tests: it can be unavailable, and it records
// what the code under test asked of it. Its "files" are
// not real JPEG data: FF D8, the quality byte, the width and height as
// little-endian 16-bit values, FF D9.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/jpeg_codec.h"

namespace ksv::platform::sim {

struct SimJpegEncodeCall {
    int width = 0;
    int height = 0;
    int quality = 0;
    size_t bytes = 0;
};

class SimJpegLibrary final : public JpegLibrary {
public:
    // Non-zero: OpenCodec fails with this status.
    void SetUnavailable(uint32_t status);

    std::unique_ptr<JpegCodec> OpenCodec(uint32_t& status) override;

    std::vector<SimJpegEncodeCall> EncodeCalls() const;

private:
    friend class SimJpegCodec;
    void Record(const SimJpegEncodeCall& call);

    mutable std::mutex mutex_;
    uint32_t unavailableStatus_ = 0;
    std::vector<SimJpegEncodeCall> encodeCalls_;
};

// Installs a SimJpegLibrary for the life of the object and puts the
// machine's library back afterwards.
class ScopedSimJpegLibrary {
public:
    ScopedSimJpegLibrary();
    ~ScopedSimJpegLibrary();
    ScopedSimJpegLibrary(const ScopedSimJpegLibrary&) = delete;
    ScopedSimJpegLibrary& operator=(const ScopedSimJpegLibrary&) = delete;

    SimJpegLibrary& operator*() { return library_; }
    SimJpegLibrary* operator->() { return &library_; }

private:
    SimJpegLibrary library_;
};

}  // namespace ksv::platform::sim
