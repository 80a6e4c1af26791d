// Log lines handed to an output that never waits (standard output, a device
// named as the log): a line that it takes in part is finished before any
// later one; the lines it does not take are left out and counted, and once
// it takes lines again it is first told, once, how many it missed.
#pragma once

#include <cstdint>
#include <string>

#include "platform/console_output.h"

namespace ksv::agent {

class LineOutlet {
public:
    // subject: what the notice calls the output, as in "standard output".
    explicit LineOutlet(std::string subject) : subject_(std::move(subject)) {}

    // Offers text (whole lines, each ending in a newline). keptElsewhere:
    // whether the log file has these lines too, which the notice then says.
    void Offer(platform::ConsoleOutput& output, const std::string& text, bool keptElsewhere);

private:
    // True when output took some of text; the rest is written before anything else.
    bool Hand(platform::ConsoleOutput& output, const std::string& text);
    void LeaveOut(const std::string& text, bool keptElsewhere);

    std::string subject_;
    std::string rest_;
    uint64_t leftOut_ = 0;
    bool allKeptElsewhere_ = true;
};

}  // namespace ksv::agent
