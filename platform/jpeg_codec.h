// JPEG coding of packed BGRA images: the machine's JPEG library as the photo
// codec of the tile coder needs it. Failures are results (an empty file, a
// false decode), never exceptions.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ksv::platform {

// One JPEG coder. It keeps its own library state between calls, so a coder is
// used by one thread at a time; make one per user.
class JpegCodec {
public:
    virtual ~JpegCodec() = default;
    // A baseline JPEG file (4:2:0 chroma) of a width x height image given as
    // packed top-down BGRA, stride width * 4; the fourth byte is ignored.
    // quality is 1..100. Empty on any failure.
    virtual std::vector<uint8_t> Encode(std::span<const uint8_t> bgra, int width, int height, int quality) = 0;
    // Decodes a JPEG file and gives its top-left width x height pixels as
    // packed BGRA with alpha 255 in bgra. False (bgra empty) on any failure,
    // including an image smaller than width x height.
    virtual bool Decode(std::span<const uint8_t> file, int width, int height, std::vector<uint8_t>& bgra) = 0;
};

// Where JPEG coders come from.
class JpegLibrary {
public:
    virtual ~JpegLibrary() = default;
    // A new coder, or null with status set to the reason (an HRESULT-style
    // number from platform/status_codes.h) when the library cannot make one.
    virtual std::unique_ptr<JpegCodec> OpenCodec(uint32_t& status) = 0;
};

// The library in force: the machine's own unless a test installed another.
JpegLibrary& GetJpegLibrary();
// Installs a library for the whole process; null puts the machine's back.
// The installed library must outlive every use.
void InstallJpegLibrary(JpegLibrary* library);

}  // namespace ksv::platform
