#pragma once
// The main() of a benchmark that measures the real X screen. Without DISPLAY
// it says how to get one and ends as a success, so that a run of every
// benchmark on a machine without an X server goes on.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

inline int RunScreenBenchmarks(const char* program, int argc, char** argv) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        std::printf("%s: DISPLAY is not set; start an X server (for example Xvfb :57 -screen 0 "
                    "1920x1080x24) and set DISPLAY to measure capture\n",
                    program);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
