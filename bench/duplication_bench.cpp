// Desktop Duplication capture of the real X screen (1920 x 1080 under the
// test script's Xvfb) beside the full-frame capturer: a still screen (each
// capture waits out the 20 ms acquire time-out, so CPU time is the figure to
// read), a small area that changes before every capture, and a large one
// that forces whole copies.
#include <benchmark/benchmark.h>

#include <string>

#include "capture/dxgi_screen_capturer.h"
#include "capture/gdi_screen_capturer.h"
#include "bench/screen_bench_main.h"

#include <X11/Xlib.h>

namespace {

using ksv::agent::CapturedFrame;
using ksv::agent::ScreenCapturer;

using Factory = std::unique_ptr<ScreenCapturer> (*)(int, std::string&);

std::unique_ptr<ScreenCapturer> Make(benchmark::State& state, Factory factory) {
    std::string error;
    auto capturer = factory(-1, error);
    if (!capturer) state.SkipWithError(("no capturer: " + error).c_str());
    return capturer;
}

// Draws a w x h rectangle of a new colour before every capture (outside the
// timing), so that every capture has a new image.
class Painter {
public:
    Painter() : display_(XOpenDisplay(nullptr)) {
        root_ = DefaultRootWindow(display_);
        gc_ = XCreateGC(display_, root_, 0, nullptr);
        XSetSubwindowMode(display_, gc_, IncludeInferiors);
    }
    ~Painter() {
        XFreeGC(display_, gc_);
        XCloseDisplay(display_);
    }
    void Paint(int w, int h) {
        XSetForeground(display_, gc_, colour_++ & 0xFFFFFF);
        XFillRectangle(display_, root_, gc_, 100, 100, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XSync(display_, False);
    }

private:
    ::Display* display_;
    ::Window root_;
    GC gc_;
    unsigned long colour_ = 0;
};

void Still(benchmark::State& state, Factory factory) {
    auto capturer = Make(state, factory);
    if (!capturer) return;
    CapturedFrame frame;
    capturer->Capture(frame);  // the first image is always whole
    for (auto _ : state) {
        if (!capturer->Capture(frame)) {
            state.SkipWithError("capture failed");
            break;
        }
        benchmark::DoNotOptimize(frame.pixels);
    }
    state.counters["width"] = frame.width;
    state.counters["height"] = frame.height;
}

void Changing(benchmark::State& state, Factory factory) {
    auto capturer = Make(state, factory);
    if (!capturer) return;
    const int side = static_cast<int>(state.range(0));
    Painter painter;
    CapturedFrame frame;
    capturer->Capture(frame);
    for (auto _ : state) {
        state.PauseTiming();
        painter.Paint(side, side);
        state.ResumeTiming();
        if (!capturer->Capture(frame)) {
            state.SkipWithError("capture failed");
            break;
        }
        benchmark::DoNotOptimize(frame.pixels);
    }
}

void BM_DuplicationStill(benchmark::State& state) { Still(state, ksv::agent::CreateDxgiCapturer); }
BENCHMARK(BM_DuplicationStill)->Unit(benchmark::kMillisecond);

// 32 x 32: a blinking caret or a small widget; 1000 x 1000: over half the
// frame, copied whole.
void BM_DuplicationChanging(benchmark::State& state) { Changing(state, ksv::agent::CreateDxgiCapturer); }
BENCHMARK(BM_DuplicationChanging)->Arg(32)->Arg(1000)->ArgName("side")->Unit(benchmark::kMillisecond);

void BM_FullFrameStill(benchmark::State& state) { Still(state, ksv::agent::CreateGdiCapturer); }
BENCHMARK(BM_FullFrameStill)->Unit(benchmark::kMillisecond);

void BM_FullFrameChanging(benchmark::State& state) { Changing(state, ksv::agent::CreateGdiCapturer); }
BENCHMARK(BM_FullFrameChanging)->Arg(32)->ArgName("side")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunScreenBenchmarks("duplication_bench", argc, argv); }
