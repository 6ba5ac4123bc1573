/*
 * Drives PageRestartRule with sequences of render-process ends. Each end has a termination status,
 * a flag for whether the shell is leaving, and a time, and is checked against the expected step.
 * The cases show that ends while leaving are neither acted on nor counted. An end reported as
 * normal counts when the shell is not leaving. The third counted end inside the window gives Stop,
 * and ends drop out of the window by age. One rule object carries its history through each case's
 * ends, so order matters.
 */
#include "core/page_restart_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velko;
using namespace std::chrono_literals;
using Step = PageRestartRule::Step;
using Status = QWebEnginePage::RenderProcessTerminationStatus;

namespace {

struct End {
    Status status;
    bool leaving;
    int atSeconds;
    Step expected;
};

struct Case {
    const char* name;
    std::vector<End> ends;
};

constexpr auto kNormal = QWebEnginePage::NormalTerminationStatus;
constexpr auto kAbnormal = QWebEnginePage::AbnormalTerminationStatus;
constexpr auto kCrashed = QWebEnginePage::CrashedTerminationStatus;
constexpr auto kKilled = QWebEnginePage::KilledTerminationStatus;

// Gives readable step names for failure messages; "?" covers a value outside the three
// enumerators.
const char* nameOf(Step s)
{
    switch (s) {
    case Step::Nothing:
        return "nothing";
    case Step::Reload:
        return "reload";
    case Step::Stop:
        return "stop";
    }
    return "?";
}

} // namespace

TEST(PageRestartRule, ReloadsUntilThreeEndsWithinAMinuteThenStops)
{
    // The cases assume kPageEndsToStop is three and kPageEndsWithin is one minute, as the test
    // name says.
    const std::vector<Case> cases{
        {"every abnormal kind counts; the third within the minute stops",
         {{kAbnormal, false, 0, Step::Reload}, {kCrashed, false, 5, Step::Reload}, {kKilled, false, 10, Step::Stop}}},
        {"an end reported as normal while the shell runs on counts too",
         {{kNormal, false, 0, Step::Reload}, {kAbnormal, false, 1, Step::Reload}, {kNormal, false, 2, Step::Stop}}},
        {"a normal end while quitting asks for nothing",
         {{kNormal, true, 0, Step::Nothing}, {kKilled, false, 1, Step::Reload}, {kNormal, true, 2, Step::Nothing}}},
        {"an end while the shell is leaving asks for nothing and is not counted",
         {{kKilled, false, 0, Step::Reload},
          {kKilled, true, 1, Step::Nothing},
          {kCrashed, true, 2, Step::Nothing},
          {kKilled, false, 3, Step::Reload},
          {kKilled, false, 4, Step::Stop}}},
        {"an end a full minute old no longer counts",
         {{kKilled, false, 0, Step::Reload},
          {kKilled, false, 30, Step::Reload},
          {kKilled, false, 60, Step::Reload},
          {kKilled, false, 61, Step::Stop}}},
        {"ends spread out keep reloading",
         {{kCrashed, false, 0, Step::Reload},
          {kCrashed, false, 45, Step::Reload},
          {kCrashed, false, 100, Step::Reload},
          {kCrashed, false, 150, Step::Reload},
          {kCrashed, false, 200, Step::Reload}}},
        {"after a stop, a page tried again that ends at once stops again; after a quiet minute it reloads",
         {{kKilled, false, 0, Step::Reload},
          {kKilled, false, 1, Step::Reload},
          {kKilled, false, 2, Step::Stop},
          {kKilled, false, 20, Step::Stop},
          {kKilled, false, 90, Step::Reload}}},
    };
    // Starting 1000 s past the epoch keeps a minute's look-back after the clock's zero.
    const auto start = PageRestartRule::Clock::time_point{} + 1000s;
    for (const Case& c : cases) {
        PageRestartRule rule(kPageEndsToStop, kPageEndsWithin);
        for (std::size_t i = 0; i < c.ends.size(); ++i) {
            const End& e = c.ends[i];
            // The same rule sees each end in order, so earlier ends affect later steps.
            const Step got = rule.ended(e.status, e.leaving, start + std::chrono::seconds(e.atSeconds));
            EXPECT_EQ(got, e.expected) << c.name << ": end " << i << " at " << e.atSeconds << " s was " << nameOf(got)
                                       << ", expected " << nameOf(e.expected);
        }
    }
}
