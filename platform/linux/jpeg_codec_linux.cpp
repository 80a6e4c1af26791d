// JPEG coding on Linux: libjpeg-turbo's TurboJPEG API. Each coder keeps one
// compressor handle and one output buffer for its whole life, so coding a
// stream of tiles allocates nothing in the library after the first tile.
#include <turbojpeg.h>

#include <climits>
#include <cstring>

#include "platform/jpeg_codec.h"
#include "platform/machine_services.h"
#include "platform/status_codes.h"

namespace ksv::platform {
namespace {

// A pixel row of width * 4 bytes must fit the library's int pitch.
bool FitsLibraryLimits(int width, int height) {
    return width > 0 && height > 0 && width <= INT_MAX / 4;
}

class TurboJpegCodec final : public JpegCodec {
public:
    explicit TurboJpegCodec(tjhandle compressor) : compressor_(compressor) {}
    ~TurboJpegCodec() override {
        if (output_ != nullptr) tjFree(output_);
        tjDestroy(compressor_);
    }
    TurboJpegCodec(const TurboJpegCodec&) = delete;
    TurboJpegCodec& operator=(const TurboJpegCodec&) = delete;

    std::vector<uint8_t> Encode(std::span<const uint8_t> bgra, int width, int height, int quality) override {
        if (!FitsLibraryLimits(width, height)) return {};
        const uint64_t needed = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4u;
        if (bgra.size() < needed) return {};
        if (quality < 1) quality = 1;
        if (quality > 100) quality = 100;
        // The output buffer is sized once for the worst case of the largest
        // image so far, so that the library never has to reallocate it.
        const unsigned long worst = tjBufSize(width, height, TJSAMP_420);
        if (worst == static_cast<unsigned long>(-1)) return {};
        if (worst > outputCapacity_ && worst <= static_cast<unsigned long>(INT_MAX)) {
            if (output_ != nullptr) tjFree(output_);
            outputCapacity_ = 0;
            output_ = tjAlloc(static_cast<int>(worst));
            if (output_ == nullptr) return {};
            outputCapacity_ = worst;
        }
        if (worst > outputCapacity_) return EncodeIntoLibraryBuffer(bgra, width, height, quality);
        unsigned char* buffer = output_;
        unsigned long size = outputCapacity_;
        if (tjCompress2(compressor_, bgra.data(), width, width * 4, height, TJPF_BGRX, &buffer, &size, TJSAMP_420,
                        quality, TJFLAG_NOREALLOC) != 0 ||
            size == 0) {
            return {};
        }
        return std::vector<uint8_t>(buffer, buffer + size);
    }

    bool Decode(std::span<const uint8_t> file, int width, int height, std::vector<uint8_t>& bgra) override {
        bgra.clear();
        if (file.empty() || !FitsLibraryLimits(width, height)) return false;
        tjhandle decompressor = tjInitDecompress();
        if (decompressor == nullptr) return false;
        const bool ok = DecodeWith(decompressor, file, width, height, bgra);
        tjDestroy(decompressor);
        if (!ok) bgra.clear();
        return ok;
    }

private:
    // Images too large for one allocation of the library's int size: the
    // library allocates the file itself.
    std::vector<uint8_t> EncodeIntoLibraryBuffer(std::span<const uint8_t> bgra, int width, int height, int quality) {
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        std::vector<uint8_t> file;
        if (tjCompress2(compressor_, bgra.data(), width, width * 4, height, TJPF_BGRX, &buffer, &size, TJSAMP_420,
                        quality, 0) == 0 &&
            buffer != nullptr) {
            file.assign(buffer, buffer + size);
        }
        if (buffer != nullptr) tjFree(buffer);
        return file;
    }

    static bool DecodeWith(tjhandle decompressor, std::span<const uint8_t> file, int width, int height,
                           std::vector<uint8_t>& bgra) {
        int imageWidth = 0, imageHeight = 0, subsampling = 0, colorspace = 0;
        if (tjDecompressHeader3(decompressor, file.data(), static_cast<unsigned long>(file.size()), &imageWidth,
                                &imageHeight, &subsampling, &colorspace) != 0) {
            return false;
        }
        // Only the top-left rectangle is wanted; it must lie inside the image.
        if (imageWidth < width || imageHeight < height || imageWidth > INT_MAX / 4) return false;
        const size_t rowBytes = static_cast<size_t>(width) * 4u;
        if (imageWidth == width && imageHeight == height) {
            bgra.resize(rowBytes * static_cast<size_t>(height));
            return tjDecompress2(decompressor, file.data(), static_cast<unsigned long>(file.size()), bgra.data(),
                                 width, width * 4, height, TJPF_BGRA, 0) == 0;
        }
        const size_t imageRowBytes = static_cast<size_t>(imageWidth) * 4u;
        std::vector<uint8_t> whole(imageRowBytes * static_cast<size_t>(imageHeight));
        if (tjDecompress2(decompressor, file.data(), static_cast<unsigned long>(file.size()), whole.data(),
                          imageWidth, imageWidth * 4, imageHeight, TJPF_BGRA, 0) != 0) {
            return false;
        }
        bgra.resize(rowBytes * static_cast<size_t>(height));
        for (int row = 0; row < height; ++row) {
            std::memcpy(bgra.data() + row * rowBytes, whole.data() + row * imageRowBytes, rowBytes);
        }
        return true;
    }

    tjhandle compressor_;
    unsigned char* output_ = nullptr;
    unsigned long outputCapacity_ = 0;
};

class TurboJpegLibrary final : public JpegLibrary {
public:
    std::unique_ptr<JpegCodec> OpenCodec(uint32_t& status) override {
        tjhandle compressor = tjInitCompress();
        if (compressor == nullptr) {
            status = imaging::kOutOfMemory;
            return nullptr;
        }
        status = 0;
        return std::make_unique<TurboJpegCodec>(compressor);
    }
};

}  // namespace

template <>
JpegLibrary& MachineService<JpegLibrary>() {
    static TurboJpegLibrary library;
    return library;
}

}  // namespace ksv::platform
