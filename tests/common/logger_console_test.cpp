// The log's lines on a console that does not take them: left out and counted,
// told once when it takes lines again; and a console whose writes wait (a
// console window in which the user selects text) written by a thread of its
// own, so that no thread that logs, and no end, waits for it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/logger.h"
#include "platform/queued_console_output.h"
#include "platform/sim/sim_console.h"
#include "platform/text.h"
#include "tests/support/text_count.h"

namespace ksv::agent {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimConsole;

// The text without its timestamps, which the checks cannot know.
std::string WithoutTimestamps(const std::string& text) {
    return std::regex_replace(text, std::regex("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} "), "");
}

using test_support::Count;

const std::string kNotice = "WRN [agent] standard output was not read for a while: ";

TEST(LoggerConsole, LinesLeftOutAreToldOnceBeforeTheFirstLineTakenAgain) {
    struct Step {
        size_t room;  // what the console takes from this step on
        bool print;   // connect lines, which the log file never has
        const char* text;
    };
    struct Case {
        const char* name;
        bool withFile;
        std::vector<Step> steps;
        const char* shown;
    };
    const size_t all = SimConsole::kUnlimited;
    const Case cases[] = {
        {"whole lines refused",
         false,
         {{0, false, "[agent] one"}, {0, false, "[agent] two"}, {all, false, "[agent] three"},
          {all, false, "[agent] four"}, {all, false, "[agent] five"}},
         "WRN [agent] standard output was not read for a while: 2 lines were left out of it\n"
         "INF [agent] three\nINF [agent] four\nINF [agent] five\n"},
        {"a line taken in part is finished first",
         false,
         {{10, false, "[agent] one"}, {0, false, "[agent] two"}, {all, false, "[agent] three"},
          {all, false, "[agent] four"}},
         "INF [agent] one\n"
         "WRN [agent] standard output was not read for a while: 1 lines were left out of it\n"
         "INF [agent] three\nINF [agent] four\n"},
        {"the log file has the log's lines",
         true,
         {{0, false, "[agent] one"}, {all, false, "[agent] two"}, {all, false, "[agent] three"}},
         "WRN [agent] standard output was not read for a while: 1 lines were left out of it; the log file has them\n"
         "INF [agent] two\nINF [agent] three\n"},
        {"but not the connect lines",
         true,
         {{0, false, "[agent] one"}, {0, true, "\n  connect   : here\n\n"}, {all, false, "[agent] two"},
          {all, true, "  again\n"}},
         "WRN [agent] standard output was not read for a while: 4 lines were left out of it\n"
         "INF [agent] two\n  again\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::sim::ScopedSimConsole console;
        const std::filesystem::path file = std::filesystem::temp_directory_path() / "ksv-logger-console.log";
        std::filesystem::remove(file);
        {
            Logger logger;
            if (c.withFile) logger.OpenFile(platform::Utf8ToUtf16(file.string()));
            for (const Step& step : c.steps) {
                console->SetRoom(step.room);
                if (step.print) {
                    logger.Print(step.text);
                } else {
                    logger.Write("INF", step.text);
                }
            }
        }
        EXPECT_EQ(WithoutTimestamps(console->Text()), c.shown);
        std::filesystem::remove(file);
    }
}

// Runs step on a thread of its own; false when it has not returned within
// seconds that no step that never waits could take, and then unblock lets it
// end.
bool ReturnsWithoutWaiting(const std::function<void()>& step, const std::function<void()>& unblock) {
    auto running = std::async(std::launch::async, step);
    if (running.wait_for(10s) == std::future_status::ready) return true;
    ADD_FAILURE() << "the step waits for the console";
    unblock();
    running.wait();
    return false;
}

// A console whose writes are held, as a console window holds them while the
// user selects text: nobody who logs waits, the lines beyond what the queue
// holds are left out and each is counted in what the console is told once it
// goes on, and neither the exit's drain nor the queue's end waits for the
// held write.
TEST(LoggerConsole, AConsoleWhoseWritesWaitHoldsNoThreadAndNoEnd) {
    auto device = std::make_shared<SimConsole>();
    device->Hold();
    auto queued = std::make_unique<platform::QueuedConsoleOutput>(
        [device](std::string_view bytes) { return device->WriteAll(bytes); }, 4096);
    platform::InstallConsoleOutput(queued.get());
    Logger logger;
    constexpr int kLines = 1000;
    const auto release = [&] { device->Release(); };
    ASSERT_TRUE(ReturnsWithoutWaiting(
        [&] {
            for (int i = 0; i < kLines; ++i) logger.Info("[agent] line %04d", i);
        },
        release));
    ASSERT_TRUE(device->WaitUntilAWriteIsHeld());
    EXPECT_TRUE(ReturnsWithoutWaiting([&] { queued->Drain(100ms); }, release));

    device->Release();
    queued->Drain(10s);
    logger.Info("[agent] after");
    queued->Drain(10s);
    const std::string shown = WithoutTimestamps(device->Text());
    const size_t taken = Count(shown, "INF [agent] line ");
    EXPECT_GT(taken, 0u);
    EXPECT_LT(taken, static_cast<size_t>(kLines));
    // The writer may have taken a first batch late, which made room once
    // more: every line is then either shown or counted in a notice.
    size_t leftOut = 0;
    size_t last = std::string::npos;
    for (size_t at = shown.find(kNotice); at != std::string::npos; at = shown.find(kNotice, at + 1)) {
        leftOut += std::stoul(shown.substr(at + kNotice.size()));
        last = at;
    }
    EXPECT_EQ(taken + leftOut, static_cast<size_t>(kLines)) << shown;
    ASSERT_NE(last, std::string::npos) << shown;
    const std::string told = shown.substr(last + kNotice.size());
    EXPECT_EQ(told.substr(told.find(' ')), " lines were left out of it\nINF [agent] after\n");

    // The queue goes away while its thread is held in a write.
    device->Hold();
    logger.Info("[agent] held at the end");
    ASSERT_TRUE(device->WaitUntilAWriteIsHeld());
    platform::InstallConsoleOutput(nullptr);
    EXPECT_TRUE(ReturnsWithoutWaiting([&] { queued.reset(); }, release));
    device->Release();
}

}  // namespace
}  // namespace ksv::agent
