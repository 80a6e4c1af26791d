// The capture loop's reattach warnings in a captured log, as numbers.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace ksv::agent::testing {

struct ReattachLine {
    long long ms = 0;
    int frames = 0;
    int attempt = 0;
};

inline std::vector<ReattachLine> ReattachLines(const std::string& log) {
    std::vector<ReattachLine> lines;
    const std::string prefix = "[session] capture failing for ";
    for (size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1)) {
        ReattachLine line;
        if (std::sscanf(log.c_str() + at + prefix.size(), "%lld ms (%d frames, attempt %d)", &line.ms, &line.frames,
                        &line.attempt) == 3) {
            lines.push_back(line);
        }
    }
    return lines;
}

}  // namespace ksv::agent::testing
