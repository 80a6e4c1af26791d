#include "common/line_outlet.h"

#include <algorithm>

#include "common/logger.h"

namespace ksv::agent {

void LineOutlet::Offer(platform::ConsoleOutput& output, const std::string& text, bool keptElsewhere) {
    if (!rest_.empty()) {
        rest_.erase(0, output.WriteNow(rest_));
        if (!rest_.empty()) return LeaveOut(text, keptElsewhere);
    }
    if (leftOut_ != 0) {
        const std::string notice =
            ComposeLogLine("WRN", FormatText("[agent] %s was not read for a while: %llu lines were left out of it%s",
                                             subject_.c_str(), static_cast<unsigned long long>(leftOut_),
                                             allKeptElsewhere_ ? "; the log file has them" : "")) +
            "\n";
        if (!Hand(output, notice)) return LeaveOut(text, keptElsewhere);
        // Told: counting starts again, whether or not the notice got through whole yet.
        leftOut_ = 0;
        allKeptElsewhere_ = true;
        if (!rest_.empty()) return LeaveOut(text, keptElsewhere);
    }
    if (!Hand(output, text)) LeaveOut(text, keptElsewhere);
}

bool LineOutlet::Hand(platform::ConsoleOutput& output, const std::string& text) {
    const size_t taken = output.WriteNow(text);
    if (taken == 0) return false;
    if (taken < text.size()) rest_.assign(text, taken);
    return true;
}

void LineOutlet::LeaveOut(const std::string& text, bool keptElsewhere) {
    leftOut_ += static_cast<uint64_t>(std::max<std::ptrdiff_t>(1, std::count(text.begin(), text.end(), '\n')));
    allKeptElsewhere_ = allKeptElsewhere_ && keptElsewhere;
}

}  // namespace ksv::agent
