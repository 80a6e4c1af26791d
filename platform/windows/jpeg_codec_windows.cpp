// JPEG on Windows: the Windows Imaging Component. A coder joins the
// multithreaded COM apartment and holds one imaging factory; every call makes
// and releases its own encoder or decoder objects. WIC's JPEG encoder answers
// 32bppBGRA with 24bppBGR, so pixels normally go through a format converter.
#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <cstring>

#include "platform/jpeg_codec.h"
#include "platform/machine_services.h"
#include "platform/status_codes.h"
#include "platform/windows/com_ref.h"

namespace ksv::platform {
namespace {

class WicJpegCodec final : public JpegCodec {
public:
    WicJpegCodec(IWICImagingFactory* factory, bool comInitialized)
        : factory_(factory), comInitialized_(comInitialized) {}
    ~WicJpegCodec() override {
        factory_->Release();
        if (comInitialized_) CoUninitialize();
    }
    WicJpegCodec(const WicJpegCodec&) = delete;
    WicJpegCodec& operator=(const WicJpegCodec&) = delete;

    std::vector<uint8_t> Encode(std::span<const uint8_t> bgra, int width, int height, int quality) override {
        if (width <= 0 || height <= 0) return {};
        const uint64_t stride = static_cast<uint64_t>(width) * 4u;
        const uint64_t bytes = stride * static_cast<uint64_t>(height);
        if (bgra.size() < bytes || bytes > UINT_MAX) return {};
        BYTE* pixels = const_cast<BYTE*>(bgra.data());  // WIC's calls take non-const buffers they only read

        ComRef<IStream> stream;
        if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.Out()))) return {};
        ComRef<IWICBitmapEncoder> encoder;
        if (FAILED(factory_->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, encoder.Out()))) return {};
        if (FAILED(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache))) return {};

        ComRef<IWICBitmapFrameEncode> frame;
        ComRef<IPropertyBag2> options;
        if (FAILED(encoder->CreateNewFrame(frame.Out(), options.Out()))) return {};
        if (options) {
            PROPBAG2 option{};
            option.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
            VARIANT value;
            VariantInit(&value);
            value.vt = VT_R4;
            value.fltVal = static_cast<float>(std::clamp(quality, 1, 100)) / 100.0f;
            options->Write(1, &option, &value);  // a refused quality still encodes
        }
        if (FAILED(frame->Initialize(options.Get()))) return {};
        options.Reset();
        if (FAILED(frame->SetSize(static_cast<UINT>(width), static_cast<UINT>(height)))) return {};
        WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
        if (FAILED(frame->SetPixelFormat(&format))) return {};
        if (IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA)) {
            if (FAILED(frame->WritePixels(static_cast<UINT>(height), static_cast<UINT>(stride),
                                          static_cast<UINT>(bytes), pixels))) {
                return {};
            }
        } else {
            ComRef<IWICBitmap> bitmap;
            if (FAILED(factory_->CreateBitmapFromMemory(static_cast<UINT>(width), static_cast<UINT>(height),
                                                        GUID_WICPixelFormat32bppBGRA, static_cast<UINT>(stride),
                                                        static_cast<UINT>(bytes), pixels, bitmap.Out()))) {
                return {};
            }
            ComRef<IWICFormatConverter> converter;
            if (FAILED(factory_->CreateFormatConverter(converter.Out()))) return {};
            if (FAILED(converter->Initialize(bitmap.Get(), format, WICBitmapDitherTypeNone, nullptr, 0.0,
                                             WICBitmapPaletteTypeCustom))) {
                return {};
            }
            if (FAILED(frame->WriteSource(converter.Get(), nullptr))) return {};
        }
        if (FAILED(frame->Commit()) || FAILED(encoder->Commit())) return {};

        STATSTG stat{};
        if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)) || stat.cbSize.QuadPart > UINT_MAX) return {};
        std::vector<uint8_t> file(static_cast<size_t>(stat.cbSize.QuadPart));
        LARGE_INTEGER start{};
        if (FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr))) return {};
        ULONG read = 0;
        if (FAILED(stream->Read(file.data(), static_cast<ULONG>(file.size()), &read)) || read != file.size()) return {};
        return file;
    }

    bool Decode(std::span<const uint8_t> file, int width, int height, std::vector<uint8_t>& bgra) override {
        bgra.clear();
        if (file.empty() || file.size() > UINT_MAX || width < 1 || height < 1) return false;
        ComRef<IWICStream> stream;
        if (FAILED(factory_->CreateStream(stream.Out()))) return false;
        if (FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(file.data()), static_cast<DWORD>(file.size())))) {
            return false;
        }
        ComRef<IWICBitmapDecoder> decoder;
        if (FAILED(factory_->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                     decoder.Out()))) {
            return false;
        }
        ComRef<IWICBitmapFrameDecode> frame;
        if (FAILED(decoder->GetFrame(0, frame.Out()))) return false;
        UINT imageWidth = 0, imageHeight = 0;
        if (FAILED(frame->GetSize(&imageWidth, &imageHeight)) || imageWidth < static_cast<UINT>(width) ||
            imageHeight < static_cast<UINT>(height)) {
            return false;
        }
        ComRef<IWICFormatConverter> converter;
        if (FAILED(factory_->CreateFormatConverter(converter.Out()))) return false;
        if (FAILED(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr,
                                         0.0, WICBitmapPaletteTypeCustom))) {
            return false;
        }
        const uint64_t stride = static_cast<uint64_t>(width) * 4u;
        const uint64_t bytes = stride * static_cast<uint64_t>(height);
        if (bytes > UINT_MAX) return false;
        bgra.resize(static_cast<size_t>(bytes));
        const WICRect area{0, 0, width, height};
        if (FAILED(converter->CopyPixels(&area, static_cast<UINT>(stride), static_cast<UINT>(bytes), bgra.data()))) {
            bgra.clear();
            return false;
        }
        // JPEG has no alpha; whatever the converter left there reads as opaque.
        for (size_t i = 3; i < bgra.size(); i += 4) bgra[i] = 0xFF;
        return true;
    }

private:
    IWICImagingFactory* factory_;
    bool comInitialized_;
};

class WicLibrary final : public JpegLibrary {
public:
    std::unique_ptr<JpegCodec> OpenCodec(uint32_t& status) override {
        const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        const bool comInitialized = SUCCEEDED(joined);  // S_OK or S_FALSE; not RPC_E_CHANGED_MODE
        IWICImagingFactory* factory = nullptr;
        const HRESULT created = CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER,
                                                 IID_IWICImagingFactory, reinterpret_cast<void**>(&factory));
        if (FAILED(created) || !factory) {
            if (comInitialized) CoUninitialize();
            status = static_cast<uint32_t>(created);
            return nullptr;
        }
        status = 0;
        return std::make_unique<WicJpegCodec>(factory, comInitialized);
    }
};

}  // namespace

template <>
JpegLibrary& MachineService<JpegLibrary>() {
    static WicLibrary library;
    return library;
}

}  // namespace ksv::platform
