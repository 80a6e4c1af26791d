// Frame scaling to the stream sizes of the presets, reading of a typical
// viewer control message, and the memory that reading the largest hostile
// control payloads takes.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/counted_heap.h"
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

// Payloads of the largest frame (8 MiB) that a viewer may send, each shaped
// to make a JSON tree as large as possible.
std::string FillFrame(const std::string& head, const std::string& unit, const std::string& last,
                      const std::string& tail) {
    constexpr size_t kFrame = 8388608;
    std::string text = head;
    while (text.size() + unit.size() + last.size() + tail.size() <= kFrame) text += unit;
    return text + last + tail;
}

std::string HostilePayload(int shape) {
    switch (shape) {
        case 0: return FillFrame(R"({"x":[)", "[],", "[]", "]}");
        case 1: return FillFrame(R"({"x":[)", "{},", "{}", "]}");
        case 2: return FillFrame("{", R"("k":0,)", R"("k":0)", "}");
        case 3: {
            // Distinct short keys, each its own member.
            std::string text = "{";
            // Appended piece by piece: GCC 12 at -O3 takes the temporaries'
            // concatenation for an overlapping copy.
            for (size_t i = 0; text.size() < 8388000; ++i) {
                text += '"';
                text += std::to_string(i);
                text += "\":0,";
            }
            return text + "\"t\":3}";
        }
        case 4: return FillFrame(R"({"t":3,"data":")", "clipboard text ", "", R"("})");
        default: return FillFrame(R"({"t":3,"data":"x","data":")", "\\u00e9", "", R"("})");
    }
}

const char* const kShapeNames[] = {"arrays of empty arrays", "arrays of empty objects", "one key repeated",
                                   "distinct keys", "clipboard text", "escaped text"};

// The peak heap that one ParseControlMessage takes beyond what was in use
// before it, as a multiple of the payload's size (the payload itself, which
// the connection already holds, is not counted).
void BM_ParseHostilePayloadPeakMemory(benchmark::State& state) {
    const std::string text = HostilePayload(static_cast<int>(state.range(0)));
    const std::span<const uint8_t> payload(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    double worst = 0;
    for (auto _ : state) {
        const int64_t before = bench::StartPeakMeasurement();
        benchmark::DoNotOptimize(ParseControlMessage(payload));
        const double multiple =
            static_cast<double>(bench::heapPeak.load() - before) / static_cast<double>(text.size());
        if (multiple > worst) worst = multiple;
    }
    state.counters["peak_heap_per_payload_byte"] = worst;
    state.SetLabel(std::string(kShapeNames[state.range(0)]) + ", " + std::to_string(text.size()) + " bytes");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseHostilePayloadPeakMemory)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ksv::agent

BENCHMARK_MAIN();
