#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/quality_preset.h"
#include "session/rate_ladder.h"
#include "session/tile_settings.h"

namespace ksv::agent {
namespace {

using P = QualityPreset;

struct Report {
    int kbps = 20000;
    int loss = 0;
    int rtt = 40;
    QualityPreset preset = P::High;
    bool overloaded = false;
    int congested = 0;
};

// Report kinds as the ladder judges them.
Report Excellent(int kbps = 5000, QualityPreset preset = P::High) { return {kbps, 0, 40, preset}; }
Report Moderate(QualityPreset preset = P::High) { return {5000, 30, 40, preset}; }
Report Severe(QualityPreset preset = P::High) { return {5000, 0, 800, preset}; }
Report Overloaded() { return {5000, 0, 40, P::High, true}; }
Report Congested(int kbps) { return {5000, 0, 40, P::High, false, kbps}; }

std::vector<Report> Times(int count, const Report& report) { return std::vector<Report>(count, report); }

std::vector<Report> Then(std::vector<Report> first, const std::vector<Report>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

RateTarget Feed(RateLadder& ladder, const std::vector<Report>& reports) {
    RateTarget last = RateLadderRows[static_cast<size_t>(ladder.row)];
    for (const Report& r : reports) {
        last = ladder.Update(r.kbps, r.loss, r.rtt, r.preset, r.overloaded, r.congested);
        EXPECT_EQ(last, RateLadderRows[static_cast<size_t>(ladder.row)]);
        EXPECT_GE(ladder.row, 0);
        EXPECT_LE(ladder.row, 11);
    }
    return last;
}

struct LadderCase {
    std::string name;
    std::vector<Report> reports;
    int row;
    bool downgraded;
    int floorRow = -1;
};

TEST(RateLadder, MovesAsReportsDictate) {
    const LadderCase cases[] = {
        {"one moderate report only counts", {Moderate()}, 4, false},
        {"two moderate reports step down", Times(2, Moderate()), 5, true},
        {"a good report breaks the moderate run", {Moderate(), Report{0, 0, 0}, Moderate()}, 4, false},
        {"severe steps down at once", {Severe()}, 5, true},
        {"severe by loss", {Report{5000, 80, 40}}, 5, true},
        {"loss is clamped, not trusted", {Report{5000, 5000, 40}}, 5, true},
        {"negative loss counts as none", Times(2, Report{5000, -50, 40}), 3, false},
        {"severe stops at the lowest row", Times(15, Severe()), 11, true},
        {"preset change ignores the rest of the report", {Severe(P::Balanced)}, 4, false},
        {"DataSaver after a climb lands on its floor", Then(Times(6, Excellent()), {Excellent(5000, P::DataSaver)}), 4, false},
        {"preset change clears downgraded", {Severe(), Excellent(5000, P::Balanced)}, 5, false},
        {"unknown preset names behave as High", Then({Excellent(5000, static_cast<P>(9))}, Times(8, Excellent(5000, static_cast<P>(9)))), 0, false},
        {"congestion falls straight to its cap", {Congested(5000)}, 6, true},
        {"congestion below every row gives the lowest", {Congested(100)}, 11, true},
        {"congestion above the row is judged normally", {Congested(20000), Excellent()}, 3, false},
        {"congestion at the current row only clears counters", {Excellent(), Congested(8000), Excellent()}, 4, false},
        {"congestion at the row does not hide an overloaded producer",
         {Report{5000, 0, 40, P::High, true, 8000}}, 5, false, 5},
        {"nor a severe report", {Report{5000, 0, 800, P::High, false, 8000}}, 5, true},
        {"nor two moderate reports in a row", Times(2, Report{5000, 30, 40, P::High, false, 8000}), 5, true},
        {"a moderate run goes on from before the drop", {Moderate(), Report{5000, 30, 40, P::High, false, 8000}}, 5,
         true},
        {"no climb above a recent congestion figure", Times(10, Report{100000, 0, 5, P::High, false, 12000}), 3, false},
        {"a link faster than the top row lets the ladder reach it",
         Times(8, Report{100000, 0, 5, P::High, false, 150000}), 0, false},
        {"negative congestion counts as none", Times(2, Report{5000, 0, 40, P::High, false, -1}), 3, false},
        {"two excellent reports climb one row", Times(2, Excellent()), 3, false},
        {"the climb stops at the preset floor", Times(20, Excellent()), 0, false},
        {"Balanced stops at row 2", Then({Excellent(5000, P::Balanced)}, Times(20, Excellent(5000, P::Balanced))), 2, false},
        {"after a fall one row needs 20 reports", Then({Severe()}, Times(19, Excellent())), 5, true},
        {"after a fall the 20th report climbs", Then({Severe()}, Times(20, Excellent())), 4, true},
        {"a fast receive rate twice restores the quick climb", Then({Severe()}, Times(2, Excellent(12000))), 4, true},
        {"a fast receive rate once is not enough", Then({Severe()}, {Excellent(12000), Excellent(11999)}), 5, true},
        {"boost keeps counting across a step up", Then({Severe(), Severe()}, Times(4, Excellent(18000))), 4, true},
        {"round trip 0 is never excellent", Times(2, Report{5000, 0, 0}), 4, false},
        {"negative round trip is never excellent", Times(2, Report{5000, 0, -7}), 4, false},
        {"loss 10 is still excellent", Times(2, Report{5000, 10, 40}), 3, false},
        {"loss 11 is not", Times(2, Report{5000, 11, 40}), 4, false},
        {"round trip 249 is excellent, 250 not", {Report{5000, 0, 249}, Report{5000, 0, 250}, Report{5000, 0, 249}}, 4, false},
        {"nothing received is not excellent", Times(2, Report{0, 0, 40}), 4, false},
        {"an overload step does not set downgraded", {Overloaded()}, 5, false, 5},
        {"overload then cool-down", Times(6, Overloaded()), 5, false, 5},
        {"the seventh overloaded report steps again", Times(7, Overloaded()), 6, false, 6},
        {"no climb above the overload floor", Then({Overloaded()}, Times(58, Excellent())), 5, false, 5},
        {"the 60th report after an overload lifts the floor", Then({Overloaded()}, Times(60, Excellent())), 5, false},
        {"and the climb resumes", Then({Overloaded()}, Times(61, Excellent())), 4, false},
        {"a second overload step restarts the floor's age",
         Then(Then({Overloaded()}, Times(59, Excellent())), Then({Overloaded()}, Times(59, Excellent()))), 6, false, 6},
    };
    for (const LadderCase& c : cases) {
        SCOPED_TRACE(c.name);
        RateLadder ladder;
        Feed(ladder, c.reports);
        EXPECT_EQ(ladder.row, c.row);
        EXPECT_EQ(ladder.downgraded, c.downgraded);
        EXPECT_EQ(ladder.floorRow, c.floorRow);
    }
}

TEST(RateLadder, StartsAtEightMegabitsAndStepsAsDescribed) {
    RateLadder ladder;
    EXPECT_EQ(Feed(ladder, {Moderate()}), (RateTarget{8000, 30}));
    EXPECT_EQ(Feed(ladder, {Moderate()}), (RateTarget{6000, 30}));
    EXPECT_EQ(Feed(ladder, {Congested(5000)}), (RateTarget{4000, 24}));
}

TEST(RateLadder, OverloadCoolDownCountsReports) {
    RateLadder ladder;
    Feed(ladder, {Overloaded()});
    EXPECT_EQ(ladder.overloadCooldown, 5);
    for (int expected = 4; expected >= 0; --expected) {
        Feed(ladder, {Overloaded()});
        EXPECT_EQ(ladder.row, 5);
        EXPECT_EQ(ladder.overloadCooldown, expected);
    }
    // A report without overload ends the cool-down: the next overload steps at once.
    Feed(ladder, {Excellent(), Overloaded()});
    EXPECT_EQ(ladder.row, 6);
}

TEST(RateLadder, PresetChangeKeepsOverloadState) {
    RateLadder ladder;
    Feed(ladder, {Overloaded(), Excellent(5000, P::Balanced)});
    EXPECT_EQ(ladder.floorRow, 5);
    EXPECT_EQ(ladder.overloadCooldown, 5);
    EXPECT_EQ(ladder.preset, P::Balanced);
}

TEST(ApplyRateCaps, LimitsRelayedAndGdiSessions) {
    EXPECT_EQ(ApplyRateCaps({32000, 60}, true, true), (RateTarget{1800, 30}));
    EXPECT_EQ(ApplyRateCaps({16000, 60}, false, true), (RateTarget{12000, 30}));
    EXPECT_EQ(ApplyRateCaps({16000, 60}, true, false), (RateTarget{1800, 30}));
    EXPECT_EQ(ApplyRateCaps({1000, 12}, true, true), (RateTarget{1000, 12}));
    EXPECT_EQ(ApplyRateCaps({32000, 60}, false, false), (RateTarget{32000, 60}));
}

TEST(ChooseTileSettings, FollowsRateAndPreset) {
    struct Case {
        int kbps;
        QualityPreset preset;
        TileSettings expected;
    } cases[] = {
        {32000, P::High, {90, 256, 3}},   {8000, P::Balanced, {80, 128, 3}}, {12000, P::DataSaver, {72, 48, 2}},
        {7999, P::High, {80, 256, 3}},    {4000, P::Balanced, {80, 128, 3}}, {4000, P::DataSaver, {72, 48, 2}},
        {3999, P::High, {75, 256, 3}},    {2500, P::Balanced, {68, 128, 3}}, {1800, P::DataSaver, {65, 48, 2}},
        {1000, P::High, {75, 256, 3}},    {1799, P::Balanced, {68, 128, 3}}, {1000, P::DataSaver, {60, 48, 2}},
        {601, P::High, {75, 256, 3}},     {999, P::Balanced, {68, 128, 3}},  {601, P::DataSaver, {60, 48, 2}},
        {600, P::High, {55, 4, 0}},       {300, P::Balanced, {50, 4, 0}},    {0, P::DataSaver, {45, 4, 0}},
        {8000, static_cast<P>(-1), {90, 256, 3}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseTileSettings(c.kbps, c.preset), c.expected)
            << c.kbps << " kbps, preset " << static_cast<int>(c.preset);
    }
}

TEST(QualityPreset, NamesParseWithoutRegardToCase) {
    EXPECT_EQ(ParseQualityPreset(std::nullopt), P::High);
    EXPECT_EQ(ParseQualityPreset("DataSaver"), P::DataSaver);
    EXPECT_EQ(ParseQualityPreset("dAtAsAvEr"), P::DataSaver);
    EXPECT_EQ(ParseQualityPreset("BALANCED"), P::Balanced);
    EXPECT_EQ(ParseQualityPreset("low"), P::High);
    EXPECT_EQ(ParseQualityPreset("datasaver "), P::High);
    EXPECT_EQ(ParseQualityPreset(""), P::High);
    EXPECT_STREQ(QualityPresetName(P::High), "High");
    EXPECT_STREQ(QualityPresetName(P::Balanced), "Balanced");
    EXPECT_STREQ(QualityPresetName(P::DataSaver), "DataSaver");
    EXPECT_STREQ(QualityPresetName(static_cast<P>(3)), "High");
}

}  // namespace
}  // namespace ksv::agent
