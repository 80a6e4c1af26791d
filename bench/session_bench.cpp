// A whole session as a user meets it: `ksv-agent serve` on its own Xvfb, a
// scripted desktop played with real X clients (typing in a terminal, a
// terminal flooding with text, a window dragged across, a photograph shown
// and hidden), and a viewer over loopback that reads at a chosen link rate,
// rebuilds the picture and reports its receive rate each second.
//
// Per run it prints the bytes on the wire, the frames, the ladder rows the
// agent's quality lines reached, the time from drawing a change to seeing
// it in the viewer's picture (p50/p95, for changes made while the screen
// was busy and after a still second), the agent's CPU time and peak RSS,
// and whether the rebuilt picture equals the screen at each checkpoint.
//
//   build-rel/bench/session_bench [--size 1280x800] [--rate 0,8000,2000]
//                                 [--display 140] [--plaintext] [--wrap CMD]
// --rate lists the viewer's link rates in kbit/s, 0 for unlimited; one run
// each. --wrap runs the agent under a command, such as "heaptrack -o FILE"
// (CPU and RSS are then the wrapper's); --agent-log PATH keeps the agent's
// output of each run in PATH.<rate>. Needs Xvfb and xterm. Not a test:
// figures, never pass/fail.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/session/agent_process.h"
#include "bench/session/bench_viewer.h"
#include "bench/session/scene.h"
#include "bench/session/xvfb_server.h"
#include "session/rate_ladder.h"
#include "tests/support/free_port.h"

namespace ksv::bench {
namespace {

struct Options {
    int width = 1280;
    int height = 800;
    std::vector<int> ratesKbps = {0, 8000, 2000};
    int firstDisplay = 140;
    bool plaintext = false;
    // A command line the agent runs under (a heap profiler), split at spaces.
    std::vector<std::string> wrapper;
    // Where the agent's output of each run goes (the rate is appended).
    std::string agentLog;
};

struct Checkpoint {
    std::string name;
    bool exact = false;
    int64_t differing = 0;
    int maxError = 0;
};

struct RunResult {
    int rateKbps = 0;
    uint64_t wireBytes = 0;
    size_t frames = 0;
    std::pair<int, uint64_t> busiestSecond;
    std::vector<int> rows;  // in the order the quality lines named them
    int congestedReports = 0;
    int overloadedReports = 0;
    int64_t drops = 0;
    std::vector<double> busy, still;
    int missingProbes = 0;
    ProcessUsage usage;
    std::vector<Checkpoint> checkpoints;
    std::string error;
};

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const size_t at = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(at, values.size() - 1)];
}

Checkpoint Compare(const std::string& name, const ScreenImage& screen, const ViewerPicture& picture) {
    Checkpoint c{name};
    if (screen.width != picture.width || screen.height != picture.height || screen.bgra.empty()) {
        c.differing = -1;
        return c;
    }
    for (size_t i = 0; i < screen.bgra.size(); i += 4) {
        int worst = 0;
        for (size_t k = 0; k < 3; ++k) worst = std::max(worst, std::abs(screen.bgra[i + k] - picture.bgra[i + k]));
        if (worst > 0) ++c.differing;
        c.maxError = std::max(c.maxError, worst);
    }
    c.exact = c.differing == 0;
    return c;
}

// What the agent's log says: the ladder rows of its quality lines, the
// reports it judged congested or overloaded, its last drop count.
void ReadLog(const std::string& log, RunResult& result) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t target = line.find("; target=");
        if (line.find("[quality] receive=") != std::string::npos && target != std::string::npos) {
            int kbps = 0;
            if (std::sscanf(line.c_str() + target, "; target=%d kbps", &kbps) == 1) {
                for (size_t row = 0; row < agent::RateLadderRows.size(); ++row) {
                    if (agent::RateLadderRows[row].kbps == kbps) result.rows.push_back(static_cast<int>(row));
                }
            }
            if (line.find("(link congested)") != std::string::npos) ++result.congestedReports;
            if (line.find("(producer overloaded)") != std::string::npos) ++result.overloadedReports;
        }
        const size_t drops = line.find("[tiles] backpressure: ");
        if (drops != std::string::npos) {
            long long count = 0;
            if (std::sscanf(line.c_str() + drops, "[tiles] backpressure: %lld", &count) == 1) result.drops = count;
        }
    }
}

// The script, with a probe fired now and then: group 0 for changes made
// while the screen was busy, group 1 for changes after a still second.
class Script {
public:
    Script(Scene& scene, BenchViewer& viewer, RunResult& result) : scene_(scene), viewer_(viewer), result_(result) {}

    void Run() {
        Still("start", 2500);
        StillProbes(3);

        scene_.OpenTerminal();
        for (int i = 0; i < 6; ++i) {
            scene_.Type("echo typing ");
            Probe(0);
        }
        scene_.Type("\n");
        Still("typing", 2500);

        scene_.StartFlood();
        Busy(4000, [] {});
        scene_.StopFlood();
        Still("flood", 2500);

        constexpr int kSteps = 180;
        for (int step = 0; step < kSteps; ++step) {
            scene_.MoveWindow(step, kSteps);
            if (step % 20 == 10) Probe(0);
            Pause(16);
        }
        scene_.HideWindow();
        Still("window move", 2500);

        scene_.ShowPhoto();
        Pause(1200);
        Probe(1);
        Still("photo shown", 2500);
        scene_.HidePhoto();
        Still("photo hidden", 2500);
        StillProbes(3);
    }

private:
    void Probe(int group) {
        ++probes_;
        const uint32_t rgb = (0x3C1F07u + static_cast<uint32_t>(probes_) * 0x2B4D3Fu) & 0xFFFFFFu;
        const auto drawn = scene_.ShowProbe(rgb);
        viewer_.Watch(scene_.ProbeX(), scene_.ProbeY(), rgb, drawn, group);
    }

    template <typename Step>
    void Busy(int milliseconds, Step step) {
        for (int t = 0; t < milliseconds; t += 400) {
            step();
            Pause(400);
            Probe(0);
        }
    }

    void StillProbes(int count) {
        for (int i = 0; i < count; ++i) {
            Pause(1200);
            Probe(1);
        }
        Pause(1000);
    }

    // The screen stands still for that long; then the viewer's picture must
    // equal it.
    void Still(const std::string& name, int milliseconds) {
        Pause(milliseconds);
        result_.checkpoints.push_back(Compare(name, scene_.Grab(), viewer_.Picture()));
    }

    Scene& scene_;
    BenchViewer& viewer_;
    RunResult& result_;
    int probes_ = 0;
};

RunResult RunOnce(const Options& options, int rateKbps) {
    RunResult result;
    result.rateKbps = rateKbps;
    XvfbServer xvfb;
    if (!xvfb.Start(options.firstDisplay, options.width, options.height, result.error)) return result;
    Scene scene;
    if (!scene.Open(xvfb.Name(), result.error)) return result;

    const std::filesystem::path dataDir =
        std::filesystem::temp_directory_path() / std::string("ksv-session-bench-").append(std::to_string(::getpid()));
    std::filesystem::create_directories(dataDir);
    const uint16_t port = ::ksv::test::FreeLoopbackPort();
    std::vector<std::string> arguments = {"serve", "--port", std::to_string(port), "--data-dir", dataDir.string()};
    if (options.plaintext) arguments.push_back("--insecure-plaintext");
    std::vector<std::string> command = options.wrapper;
    command.push_back(KSV_AGENT_BINARY);
    command.insert(command.end(), arguments.begin(), arguments.end());
    AgentProcess agent;
    if (!agent.Start(command, xvfb.Name(), result.error)) return result;

    agent::SessionSecurity security;
    security.plaintext = options.plaintext;
    if (!options.plaintext) {
        if (!agent.WaitForLine("device id : ", security.pin, std::chrono::seconds(20)) ||
            !agent.WaitForLine("token     : ", security.token, std::chrono::seconds(5))) {
            result.error = "the agent printed no device id and token:\n" + agent.Output();
            return result;
        }
    }
    std::string listening;
    agent.WaitForLine("", listening, std::chrono::milliseconds(300));
    BenchViewer viewer(rateKbps, 5);
    bool connected = false;
    for (int attempt = 0; attempt < 200 && !connected; ++attempt) {
        connected = viewer.Connect(port, security, result.error);
        if (!connected) Pause(50);
    }
    if (!connected) {
        result.error = "no session: " + result.error + "\n" + agent.Output();
        return result;
    }
    if (!viewer.WaitForFrames(1, std::chrono::seconds(20))) {
        result.error = "no first frame:\n" + agent.Output();
        return result;
    }

    Script(scene, viewer, result).Run();

    result.wireBytes = viewer.WireBytes();
    result.frames = viewer.Frames();
    result.busiestSecond = viewer.BusiestSecond();
    result.busy = viewer.Latencies(0);
    result.still = viewer.Latencies(1);
    result.missingProbes = viewer.MissingProbes();
    const std::string streamError = viewer.StreamError();
    viewer.Close();
    result.usage = agent.Wait(std::chrono::seconds(20));
    ReadLog(agent.Output(), result);
    if (!options.agentLog.empty()) {
        if (FILE* file = std::fopen((options.agentLog + "." + std::to_string(rateKbps)).c_str(), "w")) {
            std::fputs(agent.Output().c_str(), file);
            std::fclose(file);
        }
    }
    if (!streamError.empty()) result.error = "stream: " + streamError;
    std::filesystem::remove_all(dataDir);
    return result;
}

std::string RowPath(const std::vector<int>& rows) {
    std::string path;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i > 0 && rows[i] == rows[i - 1]) continue;
        if (!path.empty()) path += ">";
        path += std::to_string(rows[i]);
    }
    return path.empty() ? "-" : path;
}

void Print(const Options& options, const RunResult& r) {
    const std::string rate = r.rateKbps > 0 ? std::to_string(r.rateKbps) + " kbps" : "unlimited";
    std::printf("\n== %dx%d, viewer link %s%s\n", options.width, options.height, rate.c_str(),
                options.plaintext ? ", plaintext" : ", TLS");
    if (!r.error.empty()) std::printf("   ERROR: %s\n", r.error.c_str());
    const int best = r.rows.empty() ? -1 : *std::min_element(r.rows.begin(), r.rows.end());
    const int last = r.rows.empty() ? -1 : r.rows.back();
    std::printf("   bytes on the wire   %.2f MB (%llu B)\n", static_cast<double>(r.wireBytes) / 1e6,
                static_cast<unsigned long long>(r.wireBytes));
    std::printf("   frames              %zu; busiest second %d frames, %.0f kbit\n", r.frames, r.busiestSecond.first,
                static_cast<double>(r.busiestSecond.second) * 8.0 / 1000.0);
    if (best >= 0) {
        std::printf("   ladder rows         best %d (%d kbps/%d fps), last %d; path %s\n", best,
                    agent::RateLadderRows[static_cast<size_t>(best)].kbps,
                    agent::RateLadderRows[static_cast<size_t>(best)].fps, last, RowPath(r.rows).c_str());
    }
    std::printf("   quality reports     %zu, %d congested, %d overloaded; frames dropped >= %lld\n", r.rows.size(),
                r.congestedReports, r.overloadedReports, static_cast<long long>(r.drops));
    std::printf("   latency busy        p50 %.0f ms, p95 %.0f ms (%zu probes)\n", Percentile(r.busy, 0.5),
                Percentile(r.busy, 0.95), r.busy.size());
    std::printf("   latency still       p50 %.0f ms, p95 %.0f ms (%zu probes)\n", Percentile(r.still, 0.5),
                Percentile(r.still, 0.95), r.still.size());
    if (r.missingProbes > 0) std::printf("   probes never seen   %d\n", r.missingProbes);
    std::printf("   agent CPU time      %.2f s (exit code %d)\n", r.usage.cpuSeconds, r.usage.exitCode);
    std::printf("   agent peak RSS      %.1f MB\n", static_cast<double>(r.usage.peakRssKb) / 1024.0);
    for (const Checkpoint& c : r.checkpoints) {
        if (c.exact) {
            std::printf("   checkpoint %-14s picture equals the screen\n", c.name.c_str());
        } else if (c.differing < 0) {
            std::printf("   checkpoint %-14s picture has another size than the screen\n", c.name.c_str());
        } else {
            std::printf("   checkpoint %-14s %lld pixels differ (max error %d)\n", c.name.c_str(),
                        static_cast<long long>(c.differing), c.maxError);
        }
    }
    std::fflush(stdout);
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--size" && hasValue) {
            if (std::sscanf(argv[++i], "%dx%d", &options.width, &options.height) != 2) return false;
        } else if (a == "--rate" && hasValue) {
            options.ratesKbps.clear();
            std::istringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');) options.ratesKbps.push_back(std::atoi(item.c_str()));
        } else if (a == "--display" && hasValue) {
            options.firstDisplay = std::atoi(argv[++i]);
        } else if (a == "--wrap" && hasValue) {
            std::istringstream words(argv[++i]);
            for (std::string word; words >> word;) options.wrapper.push_back(word);
        } else if (a == "--agent-log" && hasValue) {
            options.agentLog = argv[++i];
        } else if (a == "--plaintext") {
            options.plaintext = true;
        } else {
            return false;
        }
    }
    return options.width > 0 && options.height > 0 && !options.ratesKbps.empty();
}

}  // namespace
}  // namespace ksv::bench

int main(int argc, char** argv) {
    ksv::bench::Options options;
    if (!ksv::bench::ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: session_bench [--size WxH] [--rate KBPS[,KBPS...]] [--display N] [--plaintext]\n"
                     "                     [--wrap CMD] [--agent-log PATH]\n"
                     "  --rate 0 is an unlimited viewer; the default runs 0,8000,2000\n");
        return 2;
    }
    for (const int rate : options.ratesKbps) ksv::bench::Print(options, ksv::bench::RunOnce(options, rate));
    return 0;
}
