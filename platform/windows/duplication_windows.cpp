// Desktop duplication on Windows: DXGI 1.2 Desktop Duplication on a Direct3D
// 11 device of the default adapter. Each object of the interface holds its
// own references to the COM objects it needs, so any of them may be released
// first. The device's immediate context is used by one thread at a time (the
// capturer's); nothing here locks.
#include <windows.h>

#include <d3d11.h>
#include <dxgi1_2.h>

#include <iterator>
#include <utility>

#include "platform/duplication.h"
#include "platform/machine_services.h"
#include "platform/status_codes.h"
#include "platform/windows/com_ref.h"
#include "platform/windows/texture_copy_box.h"

namespace ksv::platform {
namespace {

uint32_t StatusOf(HRESULT result) { return static_cast<uint32_t>(result); }

// 32-bit B, G, R, A pixels and Direct3D 11 only.
constexpr D3D_FEATURE_LEVEL kFeatureLevel = D3D_FEATURE_LEVEL_11_0;

class WindowsDesktopTexture final : public DesktopTexture {
public:
    explicit WindowsDesktopTexture(ComRef<ID3D11Texture2D> texture) : texture(std::move(texture)) {}
    ComRef<ID3D11Texture2D> texture;
};

class WindowsAcquiredImage final : public AcquiredImage {
public:
    explicit WindowsAcquiredImage(ComRef<IDXGIResource> resource) : resource_(std::move(resource)) {}

    std::unique_ptr<DesktopTexture> OpenTexture() override {
        ComRef<ID3D11Texture2D> texture = resource_.As<ID3D11Texture2D>();
        if (!texture) return nullptr;
        return std::make_unique<WindowsDesktopTexture>(std::move(texture));
    }

private:
    ComRef<IDXGIResource> resource_;
};

class WindowsStagingImage final : public StagingImage {
public:
    WindowsStagingImage(ComRef<ID3D11DeviceContext> context, ComRef<ID3D11Texture2D> texture, uint32_t width,
                        uint32_t height)
        : texture(std::move(texture)), width(width), height(height), context_(std::move(context)) {}

    bool Map(MappedImage& mapped) override {
        D3D11_MAPPED_SUBRESOURCE resource{};
        if (FAILED(context_->Map(texture.Get(), 0, D3D11_MAP_READ, 0, &resource)) || !resource.pData) return false;
        mapped.data = static_cast<const uint8_t*>(resource.pData);
        mapped.rowPitch = resource.RowPitch;
        return true;
    }
    void Unmap() override { context_->Unmap(texture.Get(), 0); }

    ComRef<ID3D11Texture2D> texture;
    uint32_t width;
    uint32_t height;

private:
    ComRef<ID3D11DeviceContext> context_;
};

class WindowsOutputDuplication final : public OutputDuplication {
public:
    explicit WindowsOutputDuplication(ComRef<IDXGIOutputDuplication> duplication)
        : duplication_(std::move(duplication)) {}

    bool Describe(DuplicationDescription& description) override {
        DXGI_OUTDUPL_DESC desc{};
        duplication_->GetDesc(&desc);
        description.modeWidth = desc.ModeDesc.Width;
        description.modeHeight = desc.ModeDesc.Height;
        description.rotation = static_cast<OutputRotation>(desc.Rotation);
        return true;
    }

    uint32_t AcquireNextImage(uint32_t timeoutMs, AcquiredImageInfo& info,
                              std::unique_ptr<AcquiredImage>& image) override {
        image.reset();
        DXGI_OUTDUPL_FRAME_INFO frame{};
        ComRef<IDXGIResource> resource;
        const HRESULT result = duplication_->AcquireNextFrame(timeoutMs, &frame, resource.Out());
        if (FAILED(result)) return StatusOf(result);
        info.totalMetadataBufferSize = frame.TotalMetadataBufferSize;
        image = std::make_unique<WindowsAcquiredImage>(std::move(resource));
        return duplication::kOk;
    }

    uint32_t DirtyRects(ScreenRect* buffer, uint32_t bufferBytes, uint32_t& bytesWritten) override {
        static_assert(sizeof(ScreenRect) == sizeof(RECT), "a dirty rectangle is read as a RECT");
        UINT required = 0;
        const HRESULT result =
            duplication_->GetFrameDirtyRects(bufferBytes, reinterpret_cast<RECT*>(buffer), &required);
        bytesWritten = required;
        return StatusOf(result);
    }

    uint32_t MoveRects(MoveRect* buffer, uint32_t bufferBytes, uint32_t& bytesWritten) override {
        static_assert(sizeof(MoveRect) == sizeof(DXGI_OUTDUPL_MOVE_RECT), "a move rectangle is read as DXGI's");
        UINT required = 0;
        const HRESULT result = duplication_->GetFrameMoveRects(
            bufferBytes, reinterpret_cast<DXGI_OUTDUPL_MOVE_RECT*>(buffer), &required);
        bytesWritten = required;
        return StatusOf(result);
    }

    uint32_t ReleaseImage() override { return StatusOf(duplication_->ReleaseFrame()); }

private:
    ComRef<IDXGIOutputDuplication> duplication_;
};

class WindowsDisplayOutput final : public DisplayOutput {
public:
    explicit WindowsDisplayOutput(ComRef<IDXGIOutput1> output) : output(std::move(output)) {}

    bool Describe(OutputDescription& description) override {
        DXGI_OUTPUT_DESC desc{};
        if (FAILED(output->GetDesc(&desc))) return false;
        const RECT& area = desc.DesktopCoordinates;
        description.desktopCoordinates = ScreenRect{area.left, area.top, area.right, area.bottom};
        return true;
    }

    ComRef<IDXGIOutput1> output;
};

class WindowsDisplayAdapter final : public DisplayAdapter {
public:
    explicit WindowsDisplayAdapter(ComRef<IDXGIAdapter> adapter) : adapter_(std::move(adapter)) {}

    bool Describe(AdapterDescription& description) override {
        DXGI_ADAPTER_DESC desc{};
        if (FAILED(adapter_->GetDesc(&desc))) return false;
        desc.Description[std::size(desc.Description) - 1] = L'\0';
        description.description = desc.Description;
        description.vendorId = desc.VendorId;
        return true;
    }

    std::unique_ptr<DisplayOutput> OutputAt(uint32_t number) override {
        ComRef<IDXGIOutput> output;
        if (FAILED(adapter_->EnumOutputs(number, output.Out())) || !output) return nullptr;
        // Only an output of DXGI 1.2 can be duplicated.
        ComRef<IDXGIOutput1> output1 = output.As<IDXGIOutput1>();
        if (!output1) return nullptr;
        return std::make_unique<WindowsDisplayOutput>(std::move(output1));
    }

private:
    ComRef<IDXGIAdapter> adapter_;
};

class WindowsDuplicationDevice final : public DuplicationDevice {
public:
    WindowsDuplicationDevice(ComRef<ID3D11Device> device, ComRef<ID3D11DeviceContext> context)
        : device_(std::move(device)), context_(std::move(context)) {}

    AdapterOpenResult OpenAdapter(std::unique_ptr<DisplayAdapter>& adapter) override {
        adapter.reset();
        ComRef<IDXGIDevice> dxgiDevice = device_.As<IDXGIDevice>();
        if (!dxgiDevice) return AdapterOpenResult::kNoDisplayInterface;
        ComRef<IDXGIAdapter> found;
        if (FAILED(dxgiDevice->GetAdapter(found.Out())) || !found) return AdapterOpenResult::kNoAdapter;
        adapter = std::make_unique<WindowsDisplayAdapter>(std::move(found));
        return AdapterOpenResult::kOpened;
    }

    uint32_t Duplicate(DisplayOutput& output, std::unique_ptr<OutputDuplication>& made) override {
        made.reset();
        auto& windowsOutput = static_cast<WindowsDisplayOutput&>(output);
        ComRef<IDXGIOutputDuplication> duplication;
        const HRESULT result = windowsOutput.output->DuplicateOutput(device_.Get(), duplication.Out());
        if (FAILED(result)) return StatusOf(result);
        if (!duplication) return duplication::kUnsupported;
        made = std::make_unique<WindowsOutputDuplication>(std::move(duplication));
        return duplication::kOk;
    }

    std::unique_ptr<StagingImage> CreateStagingImage(uint32_t width, uint32_t height) override {
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = width;
        desc.Height = height;
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        desc.SampleDesc.Count = 1;
        desc.SampleDesc.Quality = 0;
        desc.Usage = D3D11_USAGE_STAGING;
        desc.BindFlags = 0;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        desc.MiscFlags = 0;
        ComRef<ID3D11Texture2D> texture;
        if (FAILED(device_->CreateTexture2D(&desc, nullptr, texture.Out())) || !texture) return nullptr;
        return std::make_unique<WindowsStagingImage>(context_, std::move(texture), width, height);
    }

    void CopyWhole(StagingImage& target, DesktopTexture& source) override {
        auto& staging = static_cast<WindowsStagingImage&>(target);
        auto& texture = static_cast<WindowsDesktopTexture&>(source);
        D3D11_TEXTURE2D_DESC desc{};
        texture.texture->GetDesc(&desc);
        if (desc.Width == staging.width && desc.Height == staging.height) {
            context_->CopyResource(staging.texture.Get(), texture.texture.Get());
            return;
        }
        // CopyResource takes only textures of one size.
        const ScreenRect whole{0, 0, static_cast<int32_t>(desc.Width), static_cast<int32_t>(desc.Height)};
        CopyRegion(target, 0, 0, source, whole);
    }

    void CopyRegion(StagingImage& target, uint32_t x, uint32_t y, DesktopTexture& source,
                    const ScreenRect& box) override {
        auto& staging = static_cast<WindowsStagingImage&>(target);
        auto& texture = static_cast<WindowsDesktopTexture&>(source);
        D3D11_TEXTURE2D_DESC desc{};
        texture.texture->GetDesc(&desc);
        windows_backend::TextureCopy copy;
        if (!windows_backend::ClipTextureCopy(desc.Width, desc.Height, staging.width, staging.height, x, y, box,
                                              copy)) {
            return;
        }
        const D3D11_BOX region{static_cast<UINT>(copy.box.left), static_cast<UINT>(copy.box.top), 0,
                               static_cast<UINT>(copy.box.right), static_cast<UINT>(copy.box.bottom), 1};
        context_->CopySubresourceRegion(staging.texture.Get(), 0, copy.x, copy.y, 0, texture.texture.Get(), 0,
                                        &region);
    }

private:
    ComRef<ID3D11Device> device_;
    ComRef<ID3D11DeviceContext> context_;
};

class WindowsDuplication final : public Duplication {
public:
    std::unique_ptr<DuplicationDevice> CreateDevice() override {
        ComRef<ID3D11Device> device;
        ComRef<ID3D11DeviceContext> context;
        const D3D_FEATURE_LEVEL levels[] = {kFeatureLevel};
        const HRESULT result =
            D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, levels,
                              1, D3D11_SDK_VERSION, device.Out(), nullptr, context.Out());
        if (FAILED(result) || !device || !context) return nullptr;
        return std::make_unique<WindowsDuplicationDevice>(std::move(device), std::move(context));
    }
};

}  // namespace

template <>
Duplication& MachineService<Duplication>() {
    static WindowsDuplication duplication;
    return duplication;
}

}  // namespace ksv::platform
