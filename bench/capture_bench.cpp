// Full-frame capture of the real X screen (1920 x 1080 under the test
// script's Xvfb): a still screen with and without the pointer, a screen that
// changes between captures, and the same through a shared capturer.
#include <benchmark/benchmark.h>

#include <string>

#include "capture/gdi_screen_capturer.h"
#include "capture/shared_screen_capturer.h"
#include "bench/screen_bench_main.h"

#include <X11/Xlib.h>

namespace {

using ksv::agent::CapturedFrame;
using ksv::agent::ScreenCapturer;

std::unique_ptr<ScreenCapturer> FullScreen(benchmark::State& state) {
    std::string error;
    auto capturer = ksv::agent::CreateGdiCapturer(-1, error);
    if (!capturer) state.SkipWithError(("no capturer: " + error).c_str());
    return capturer;
}

void Run(benchmark::State& state, ScreenCapturer& capturer) {
    CapturedFrame frame;
    for (auto _ : state) {
        if (!capturer.Capture(frame)) {
            state.SkipWithError("capture failed");
            break;
        }
        benchmark::DoNotOptimize(frame.pixels);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size));
    state.counters["width"] = frame.width;
    state.counters["height"] = frame.height;
}

void BM_FullFrameStill(benchmark::State& state) {
    auto capturer = FullScreen(state);
    if (!capturer) return;
    Run(state, *capturer);
}
BENCHMARK(BM_FullFrameStill)->Unit(benchmark::kMillisecond);

void BM_FullFrameStillWithPointer(benchmark::State& state) {
    auto capturer = FullScreen(state);
    if (!capturer) return;
    capturer->SetShowCursor(true);
    Run(state, *capturer);
}
BENCHMARK(BM_FullFrameStillWithPointer)->Unit(benchmark::kMillisecond);

// A small rectangle changes before every capture, so every image is new and
// copied into the previous-image buffer as well.
void BM_FullFrameChanging(benchmark::State& state) {
    auto capturer = FullScreen(state);
    if (!capturer) return;
    capturer->SetShowCursor(state.range(0) != 0);
    ::Display* display = XOpenDisplay(nullptr);
    ::Window root = DefaultRootWindow(display);
    GC gc = XCreateGC(display, root, 0, nullptr);
    XSetSubwindowMode(display, gc, IncludeInferiors);
    CapturedFrame frame;
    unsigned long colour = 0;
    for (auto _ : state) {
        state.PauseTiming();
        XSetForeground(display, gc, colour++ & 0xFFFFFF);
        XFillRectangle(display, root, gc, 100, 100, 32, 32);
        XSync(display, False);
        state.ResumeTiming();
        if (!capturer->Capture(frame)) {
            state.SkipWithError("capture failed");
            break;
        }
        benchmark::DoNotOptimize(frame.pixels);
    }
    XFreeGC(display, gc);
    XCloseDisplay(display);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size));
}
BENCHMARK(BM_FullFrameChanging)->Arg(0)->Arg(1)->ArgName("pointer")->Unit(benchmark::kMillisecond);

// Two holders share one real capturer; each capture of a changed image costs
// one extra copy into the shared cache.
void BM_SharedFullFrameTwoHolders(benchmark::State& state) {
    const ksv::agent::CapturerFactory factory = [](int monitor) {
        std::string error;
        return ksv::agent::CreateGdiCapturer(monitor, error);
    };
    auto first = ksv::agent::SharedScreenCapturer::Open(-1, factory);
    auto second = ksv::agent::SharedScreenCapturer::Open(-1, factory);
    if (!first || !second) {
        state.SkipWithError("no capturer");
        return;
    }
    CapturedFrame frame;
    for (auto _ : state) {
        first->Capture(frame);
        second->Capture(frame);
        benchmark::DoNotOptimize(frame.pixels);
    }
}
BENCHMARK(BM_SharedFullFrameTwoHolders)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunScreenBenchmarks("capture_bench", argc, argv); }
