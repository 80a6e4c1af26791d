// The memory that the input injector holds while a viewer sends input far
// faster than it can be injected: the injector is stuck in its first
// injection while the messages arrive, as when a desktop cannot keep up.
#include <chrono>
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/counted_heap.h"
#include "common/logger.h"
#include "platform/sim/sim_display.h"
#include "platform/sim/sim_input.h"
#include "session/control_message.h"
#include "session/input_injector.h"

namespace ksv::agent {
namespace {

// Args: what the viewer sends, 0 mouse moves, 1 one 8 MB text; and how many
// megabytes of it.
void BM_InjectorPeakHeapUnderAFlood(benchmark::State& state) {
    platform::sim::ScopedSimDisplay display;
    display->SetMonitors({platform::sim::SimMonitor{{0, 0, 1920, 1080}}});
    platform::sim::ScopedSimInput input;
    const bool text = state.range(0) == 1;
    const size_t floodBytes = static_cast<size_t>(state.range(1)) << 20;
    ControlMessage message;
    if (text) {
        message.t = static_cast<int32_t>(ControlMessageType::Text);
        message.s = std::string(floodBytes, 'x');
    } else {
        message.t = static_cast<int32_t>(ControlMessageType::Mouse);
        message.x = 32768;
        message.y = 16384;
    }
    // A moving pointer as the reader thread parses it: the message alone.
    const size_t count = text ? 1 : floodBytes / sizeof(ControlMessage);
    int64_t peak = 0;
    for (auto _ : state) {
        input->Hold();
        InputInjector injector;
        ControlMessage first;
        first.t = static_cast<int32_t>(ControlMessageType::Key);
        first.vk = 0x41;
        injector.Post(first);
        input->WaitForBatches(input->Batches().size() + 1, std::chrono::seconds(10));
        const int64_t before = bench::StartPeakMeasurement();
        for (size_t i = 0; i < count; ++i) injector.Post(message);
        peak = std::max(peak, bench::heapPeak.load() - before);
        injector.Stop();
        input->Release();
    }
    state.counters["peak_heap_bytes"] = static_cast<double>(peak);
    state.counters["queue_bound_bytes"] = static_cast<double>(InputInjector::kQueueBytes);
    state.SetLabel(std::string(text ? "one text" : "mouse moves") + " of " + std::to_string(state.range(1)) + " MB");
}
BENCHMARK(BM_InjectorPeakHeapUnderAFlood)->Args({0, 37})->Args({1, 8})->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace ksv::agent

BENCHMARK_MAIN();
