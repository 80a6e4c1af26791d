// Frame scaling to the stream sizes of the presets, and reading of a typical
// viewer control message.
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "capture/frame_scaling.h"
#include "capture/stream_size.h"
#include "session/control_message.h"

namespace ksv::agent {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

const std::vector<uint8_t>& DesktopFrame() {
    static const std::vector<uint8_t> frame = [] {
        std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
        std::mt19937 random(7);
        for (uint8_t& byte : pixels) byte = static_cast<uint8_t>(random());
        return pixels;
    }();
    return frame;
}

// Args: preset, grayscale.
void BM_ScaleFrame1080p(benchmark::State& state) {
    const auto preset = static_cast<QualityPreset>(state.range(0));
    const bool gray = state.range(1) != 0;
    const StreamSize size = ComputeStreamSize(kWidth, kHeight, 0, 0, preset);
    const std::vector<uint8_t>& src = DesktopFrame();
    std::vector<uint8_t> dst(static_cast<size_t>(size.width) * size.height * 4);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ScaleFrame(src, kWidth, kHeight, dst, size.width, size.height, gray));
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(QualityPresetName(preset)) + " " + std::to_string(size.width) + "x" +
                   std::to_string(size.height) + (gray ? " gray" : " colour"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
}
BENCHMARK(BM_ScaleFrame1080p)
    ->ArgsProduct({{static_cast<int>(QualityPreset::Balanced), static_cast<int>(QualityPreset::DataSaver)}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// What the viewer sends for every pointer move.
void BM_ParseMouseMessage(benchmark::State& state) {
    const std::string text = R"({"t":2,"x":32768,"y":16384,"btn":null,"down":false,"wheel":0,"hwheel":0})";
    const std::span<const uint8_t> payload(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(ParseControlMessage(payload));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseMouseMessage);

}  // namespace
}  // namespace ksv::agent

BENCHMARK_MAIN();
