#include "platform/sim/sim_duplication.h"

#include <algorithm>
#include <cstring>

namespace ksv::platform::sim {

struct SimDuplication::Internal {
    struct OutputState {
        SimOutput output;
        int32_t width = 0;
        int32_t height = 0;
        std::vector<uint32_t> pixels;
    };

    mutable std::mutex mutex;
    bool deviceCreationFails = false;
    AdapterOpenResult adapterOpenResult = AdapterOpenResult::kOpened;
    std::optional<AdapterDescription> adapter = AdapterDescription{L"Simulated Display Adapter", 0x1AB8};
    std::vector<OutputState> outputs;
    bool stagingCreationFails = false;
    bool mapFails = false;
    uint32_t rowPadding = 0;
    std::deque<SimAcquire> script;
    std::vector<std::string> calls;
    int liveDevices = 0;
    int liveDuplications = 0;
    int liveStaging = 0;
    int heldImages = 0;

    void Record(std::string call) { calls.push_back(std::move(call)); }
};

namespace {

using Internal = SimDuplication::Internal;

std::string RectText(const ScreenRect& rect) {
    return std::to_string(rect.left) + "," + std::to_string(rect.top) + "," + std::to_string(rect.right) + "," +
           std::to_string(rect.bottom);
}

// A snapshot of an output's desktop image, taken when it was acquired.
class SimTexture final : public DesktopTexture {
public:
    SimTexture(std::shared_ptr<const std::vector<uint32_t>> pixels, int32_t width, int32_t height)
        : pixels(std::move(pixels)), width(width), height(height) {}
    std::shared_ptr<const std::vector<uint32_t>> pixels;
    int32_t width;
    int32_t height;
};

class SimAcquiredImage final : public AcquiredImage {
public:
    SimAcquiredImage(Internal& owner, std::shared_ptr<const std::vector<uint32_t>> pixels, int32_t width,
                     int32_t height, bool textureFails)
        : owner_(owner), pixels_(std::move(pixels)), width_(width), height_(height), textureFails_(textureFails) {}

    std::unique_ptr<DesktopTexture> OpenTexture() override {
        std::lock_guard<std::mutex> lock(owner_.mutex);
        owner_.Record("open-texture");
        if (textureFails_) return nullptr;
        return std::make_unique<SimTexture>(pixels_, width_, height_);
    }

private:
    Internal& owner_;
    std::shared_ptr<const std::vector<uint32_t>> pixels_;
    int32_t width_;
    int32_t height_;
    bool textureFails_;
};

class SimStagingImage final : public StagingImage {
public:
    SimStagingImage(Internal& owner, uint32_t width, uint32_t height, uint32_t padding)
        : owner_(owner), width(width), height(height), pitch(width * 4 + padding),
          bytes(static_cast<size_t>(pitch) * height, 0) {
        ++owner_.liveStaging;
    }
    ~SimStagingImage() override {
        std::lock_guard<std::mutex> lock(owner_.mutex);
        --owner_.liveStaging;
    }

    bool Map(MappedImage& mapped) override {
        std::lock_guard<std::mutex> lock(owner_.mutex);
        owner_.Record("map");
        if (owner_.mapFails) return false;
        mapped.data = bytes.data();
        mapped.rowPitch = pitch;
        return true;
    }
    void Unmap() override {
        std::lock_guard<std::mutex> lock(owner_.mutex);
        owner_.Record("unmap");
    }

    Internal& owner_;
    uint32_t width;
    uint32_t height;
    uint32_t pitch;
    std::vector<uint8_t> bytes;
};

class SimDisplayOutput final : public DisplayOutput {
public:
    SimDisplayOutput(Internal& owner, uint32_t number) : owner_(owner), number(number) {}
    bool Describe(OutputDescription& description) override {
        std::lock_guard<std::mutex> lock(owner_.mutex);
        owner_.Record("describe-output");
        const SimOutput& output = owner_.outputs[number].output;
        if (output.describeFails) return false;
        description.desktopCoordinates = output.desktopCoordinates;
        return true;
    }

    Internal& owner_;
    uint32_t number;
};

class SimOutputDuplication final : public OutputDuplication {
public:
    SimOutputDuplication(Internal& owner, uint32_t number) : owner_(owner), number_(number) { ++owner_.liveDuplications; }
    ~SimOutputDuplication() override {
        std::lock_guard<std::mutex> lock(owner_.mutex);
        --owner_.liveDuplications;
        if (held_) --owner_.heldImages;
    }

    bool Describe(DuplicationDescription& description) override {
        std::lock_guard<std::mutex> lock(owner_.mutex);
        owner_.Record("describe-duplication");
        const Internal::OutputState& state = owner_.outputs[number_];
        description = state.output.mode;
        if (description.modeWidth == 0 && description.modeHeight == 0) {
            description.modeWidth = static_cast<uint32_t>(state.width);
            description.modeHeight = static_cast<uint32_t>(state.height);
        }
        return true;
    }

    uint32_t AcquireNextImage(uint32_t timeoutMs, AcquiredImageInfo& info,
                              std::unique_ptr<AcquiredImage>& image) override {
        std::lock_guard<std::mutex> lock(owner_.mutex);
        owner_.Record("acquire " + std::to_string(timeoutMs));
        if (held_) return duplication::kInvalidCall;
        if (owner_.script.empty()) return duplication::kWaitTimeout;
        SimAcquire step = std::move(owner_.script.front());
        owner_.script.pop_front();
        if (step.status != duplication::kOk) return step.status;
        const Internal::OutputState& state = owner_.outputs[number_];
        auto snapshot = std::make_shared<const std::vector<uint32_t>>(state.pixels);
        image = std::make_unique<SimAcquiredImage>(owner_, std::move(snapshot), state.width, state.height,
                                                   step.textureFails);
        info.totalMetadataBufferSize =
            step.metadataSize.value_or(static_cast<uint32_t>(step.dirty.size() * sizeof(ScreenRect) +
                                                             step.moves.size() * sizeof(MoveRect)));
        current_ = std::move(step);
        held_ = true;
        ++owner_.heldImages;
        return duplication::kOk;
    }

    uint32_t DirtyRects(ScreenRect* buffer, uint32_t bufferBytes, uint32_t& bytesWritten) override {
        std::lock_guard<std::mutex> lock(owner_.mutex);
        owner_.Record("dirty-rects " + std::to_string(bufferBytes));
        if (!held_) return duplication::kInvalidCall;
        if (current_.dirtyRectsStatus) return *current_.dirtyRectsStatus;
        return Write(current_.dirty, buffer, bufferBytes, bytesWritten);
    }

    uint32_t MoveRects(MoveRect* buffer, uint32_t bufferBytes, uint32_t& bytesWritten) override {
        std::lock_guard<std::mutex> lock(owner_.mutex);
        owner_.Record("move-rects " + std::to_string(bufferBytes));
        if (!held_) return duplication::kInvalidCall;
        if (current_.moveRectsStatus) return *current_.moveRectsStatus;
        return Write(current_.moves, buffer, bufferBytes, bytesWritten);
    }

    uint32_t ReleaseImage() override {
        std::lock_guard<std::mutex> lock(owner_.mutex);
        owner_.Record("release-image");
        if (!held_) return duplication::kInvalidCall;
        held_ = false;
        --owner_.heldImages;
        return duplication::kOk;
    }

private:
    template <typename Rect>
    static uint32_t Write(const std::vector<Rect>& rects, Rect* buffer, uint32_t bufferBytes, uint32_t& bytesWritten) {
        const auto needed = static_cast<uint32_t>(rects.size() * sizeof(Rect));
        bytesWritten = needed;
        if (needed > bufferBytes) return duplication::kMoreData;
        if (needed > 0) std::memcpy(buffer, rects.data(), needed);
        return duplication::kOk;
    }

    Internal& owner_;
    uint32_t number_;
    bool held_ = false;
    SimAcquire current_;
};

class SimAdapter final : public DisplayAdapter {
public:
    explicit SimAdapter(Internal& owner) : owner_(owner) {}
    bool Describe(AdapterDescription& description) override {
        std::lock_guard<std::mutex> lock(owner_.mutex);
        owner_.Record("describe-adapter");
        if (!owner_.adapter) return false;
        description = *owner_.adapter;
        return true;
    }
    std::unique_ptr<DisplayOutput> OutputAt(uint32_t number) override {
        std::lock_guard<std::mutex> lock(owner_.mutex);
        owner_.Record("output " + std::to_string(number));
        if (number >= owner_.outputs.size()) return nullptr;
        return std::make_unique<SimDisplayOutput>(owner_, number);
    }

private:
    Internal& owner_;
};

class SimDevice final : public DuplicationDevice {
public:
    explicit SimDevice(Internal& owner) : owner_(owner) { ++owner_.liveDevices; }
    ~SimDevice() override {
        std::lock_guard<std::mutex> lock(owner_.mutex);
        --owner_.liveDevices;
    }

    AdapterOpenResult OpenAdapter(std::unique_ptr<DisplayAdapter>& adapter) override {
        std::lock_guard<std::mutex> lock(owner_.mutex);
        owner_.Record("open-adapter");
        if (owner_.adapterOpenResult == AdapterOpenResult::kOpened) adapter = std::make_unique<SimAdapter>(owner_);
        return owner_.adapterOpenResult;
    }

    uint32_t Duplicate(DisplayOutput& output, std::unique_ptr<OutputDuplication>& made) override {
        const uint32_t number = dynamic_cast<SimDisplayOutput&>(output).number;
        std::lock_guard<std::mutex> lock(owner_.mutex);
        owner_.Record("duplicate " + std::to_string(number));
        const uint32_t status = owner_.outputs[number].output.duplicateStatus;
        if (status == duplication::kOk) made = std::make_unique<SimOutputDuplication>(owner_, number);
        return status;
    }

    std::unique_ptr<StagingImage> CreateStagingImage(uint32_t width, uint32_t height) override {
        std::lock_guard<std::mutex> lock(owner_.mutex);
        owner_.Record("create-staging " + std::to_string(width) + "x" + std::to_string(height));
        if (owner_.stagingCreationFails || width == 0 || height == 0) return nullptr;
        return std::make_unique<SimStagingImage>(owner_, width, height, owner_.rowPadding);
    }

    void CopyWhole(StagingImage& target, DesktopTexture& source) override {
        auto& staging = dynamic_cast<SimStagingImage&>(target);
        auto& texture = dynamic_cast<SimTexture&>(source);
        {
            std::lock_guard<std::mutex> lock(owner_.mutex);
            owner_.Record("copy-whole");
        }
        Copy(staging, 0, 0, texture, {0, 0, texture.width, texture.height});
    }

    void CopyRegion(StagingImage& target, uint32_t x, uint32_t y, DesktopTexture& source,
                    const ScreenRect& box) override {
        auto& staging = dynamic_cast<SimStagingImage&>(target);
        auto& texture = dynamic_cast<SimTexture&>(source);
        {
            std::lock_guard<std::mutex> lock(owner_.mutex);
            owner_.Record("copy-region " + std::to_string(x) + "," + std::to_string(y) + " " + RectText(box));
        }
        Copy(staging, x, y, texture, box);
    }

private:
    static void Copy(SimStagingImage& staging, uint32_t x, uint32_t y, const SimTexture& texture, ScreenRect box) {
        box.left = std::clamp(box.left, 0, texture.width);
        box.right = std::clamp(box.right, 0, texture.width);
        box.top = std::clamp(box.top, 0, texture.height);
        box.bottom = std::clamp(box.bottom, 0, texture.height);
        for (int32_t row = box.top; row < box.bottom; ++row) {
            const int64_t targetY = int64_t{y} + (row - box.top);
            if (targetY >= staging.height) break;
            for (int32_t column = box.left; column < box.right; ++column) {
                const int64_t targetX = int64_t{x} + (column - box.left);
                if (targetX >= staging.width) break;
                const uint32_t pixel = (*texture.pixels)[static_cast<size_t>(row) * texture.width + column];
                std::memcpy(staging.bytes.data() + targetY * staging.pitch + targetX * 4, &pixel, 4);
            }
        }
    }

    Internal& owner_;
};

}  // namespace

SimDuplication::SimDuplication() : internal_(std::make_unique<Internal>()) {}
SimDuplication::~SimDuplication() = default;

std::unique_ptr<DuplicationDevice> SimDuplication::CreateDevice() {
    std::lock_guard<std::mutex> lock(internal_->mutex);
    internal_->Record("create-device");
    if (internal_->deviceCreationFails) return nullptr;
    return std::make_unique<SimDevice>(*internal_);
}

void SimDuplication::SetDeviceCreationFails(bool fails) {
    std::lock_guard<std::mutex> lock(internal_->mutex);
    internal_->deviceCreationFails = fails;
}

void SimDuplication::SetAdapterOpenResult(AdapterOpenResult result) {
    std::lock_guard<std::mutex> lock(internal_->mutex);
    internal_->adapterOpenResult = result;
}

void SimDuplication::SetAdapter(std::optional<AdapterDescription> description) {
    std::lock_guard<std::mutex> lock(internal_->mutex);
    internal_->adapter = std::move(description);
}

void SimDuplication::SetOutputs(std::vector<SimOutput> outputs,
                                const std::function<uint32_t(int32_t x, int32_t y)>& pixel) {
    std::vector<Internal::OutputState> states;
    for (SimOutput& output : outputs) {
        Internal::OutputState state;
        const ScreenRect& area = output.desktopCoordinates;
        state.width = std::max(area.right - area.left, 0);
        state.height = std::max(area.bottom - area.top, 0);
        state.pixels.resize(static_cast<size_t>(state.width) * static_cast<size_t>(state.height));
        for (int32_t y = 0; y < state.height; ++y) {
            for (int32_t x = 0; x < state.width; ++x) {
                state.pixels[static_cast<size_t>(y) * state.width + x] = pixel(area.left + x, area.top + y);
            }
        }
        state.output = std::move(output);
        states.push_back(std::move(state));
    }
    std::lock_guard<std::mutex> lock(internal_->mutex);
    internal_->outputs = std::move(states);
}

void SimDuplication::SetStagingCreationFails(bool fails) {
    std::lock_guard<std::mutex> lock(internal_->mutex);
    internal_->stagingCreationFails = fails;
}

void SimDuplication::SetMapFails(bool fails) {
    std::lock_guard<std::mutex> lock(internal_->mutex);
    internal_->mapFails = fails;
}

void SimDuplication::SetRowPadding(uint32_t bytes) {
    std::lock_guard<std::mutex> lock(internal_->mutex);
    internal_->rowPadding = bytes;
}

void SimDuplication::FillOutputRect(uint32_t number, const ScreenRect& rect, uint32_t argb) {
    std::lock_guard<std::mutex> lock(internal_->mutex);
    Internal::OutputState& state = internal_->outputs.at(number);
    for (int32_t y = std::max(rect.top, 0); y < std::min(rect.bottom, state.height); ++y) {
        for (int32_t x = std::max(rect.left, 0); x < std::min(rect.right, state.width); ++x) {
            state.pixels[static_cast<size_t>(y) * state.width + x] = argb;
        }
    }
}

void SimDuplication::MoveOutputRect(uint32_t number, const ScreenRect& source, int32_t toX, int32_t toY) {
    std::lock_guard<std::mutex> lock(internal_->mutex);
    Internal::OutputState& state = internal_->outputs.at(number);
    // Read everything first, so that an overlap reads the old pixels.
    const std::vector<uint32_t> before = state.pixels;
    for (int32_t y = source.top; y < source.bottom; ++y) {
        for (int32_t x = source.left; x < source.right; ++x) {
            const int32_t destX = toX + (x - source.left);
            const int32_t destY = toY + (y - source.top);
            if (x < 0 || y < 0 || x >= state.width || y >= state.height) continue;
            if (destX < 0 || destY < 0 || destX >= state.width || destY >= state.height) continue;
            state.pixels[static_cast<size_t>(destY) * state.width + destX] =
                before[static_cast<size_t>(y) * state.width + x];
        }
    }
}

uint32_t SimDuplication::OutputPixel(uint32_t number, int32_t x, int32_t y) const {
    std::lock_guard<std::mutex> lock(internal_->mutex);
    const Internal::OutputState& state = internal_->outputs.at(number);
    return state.pixels.at(static_cast<size_t>(y) * state.width + x);
}

void SimDuplication::PushAcquire(SimAcquire step) {
    std::lock_guard<std::mutex> lock(internal_->mutex);
    internal_->script.push_back(std::move(step));
}

void SimDuplication::PushImage(std::vector<ScreenRect> dirty, std::vector<MoveRect> moves) {
    SimAcquire step;
    step.dirty = std::move(dirty);
    step.moves = std::move(moves);
    PushAcquire(std::move(step));
}

void SimDuplication::PushTimeout() {
    SimAcquire step;
    step.status = duplication::kWaitTimeout;
    PushAcquire(std::move(step));
}

void SimDuplication::PushFailure(uint32_t status) {
    SimAcquire step;
    step.status = status;
    PushAcquire(std::move(step));
}

std::vector<std::string> SimDuplication::Calls() const {
    std::lock_guard<std::mutex> lock(internal_->mutex);
    return internal_->calls;
}

void SimDuplication::ClearCalls() {
    std::lock_guard<std::mutex> lock(internal_->mutex);
    internal_->calls.clear();
}

int SimDuplication::LiveDevices() const {
    std::lock_guard<std::mutex> lock(internal_->mutex);
    return internal_->liveDevices;
}

int SimDuplication::LiveDuplications() const {
    std::lock_guard<std::mutex> lock(internal_->mutex);
    return internal_->liveDuplications;
}

int SimDuplication::LiveStagingImages() const {
    std::lock_guard<std::mutex> lock(internal_->mutex);
    return internal_->liveStaging;
}

int SimDuplication::HeldImages() const {
    std::lock_guard<std::mutex> lock(internal_->mutex);
    return internal_->heldImages;
}

}  // namespace ksv::platform::sim
