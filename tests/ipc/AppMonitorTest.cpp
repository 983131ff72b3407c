/*
 * These tests run the manager's application monitor on a LinkHarness with virtual time. Each
 * client is connected under a process id, and the platform's set of running processes decides
 * which lookups find it. Each advance of kAppMonitorPeriodMs runs one check. The check walks the
 * client list in order: a miss adds one to a single shared counter and logs it, and a found
 * process sets the counter back to 0 without a log line. At 4 the check also logs a STOP line,
 * asks the platform to quit once and stops its own timer. With only the master listed, nothing is
 * looked up.
 */
#include "support/LinkHarness.h"

#include <gtest/gtest.h>

using namespace lyrlink;
using namespace lyrlink::test;

namespace
{

// A miss line ends with the counter after that miss, so "= 3" is the third miss in a row. The STOP
// line carries the same number.
const std::string kMiss = "MainComponent::timerFuncAppMonitor m_appMonitorErr = ";
const std::string kStop = "MainComponent::timerFuncAppMonitor STOP m_appMonitorErr = ";

/** The monitor's log lines of one check. */
std::vector<std::string> monitorLines (LinkHarness& h)
{
    // rfind with position 0 only matches at the start, so this is a prefix test. It keeps both
    // miss and STOP lines, which share the prefix.
    std::vector<std::string> lines;
    for (const auto& text : h.logTexts())
        if (text.rfind ("MainComponent::timerFuncAppMonitor", 0) == 0)
            lines.push_back (text);
    return lines;
}

/** Runs the next check through the timer, as 30 s of virtual time pass; returns its log lines. */
std::vector<std::string> runCheck (LinkHarness& h)
{
    // Clearing first means only the lines of the check run below are returned.
    h.clearLog();
    // Checks fall on multiples of the period (30000, 60000, … as the last test shows), so one
    // period of advance runs exactly one check.
    h.scheduler.advance (kAppMonitorPeriodMs);
    return monitorLines (h);
}

struct AppMonitorTest : ::testing::Test
{
    /** Connects clients whose processes run; the test then ends some of them. */
    void connect (std::initializer_list<uint32_t> pids)
    {
        for (auto pid : pids)
        {
            // The process must be running before the client connects; otherwise the first check
            // would already count it as a miss.
            h.platform.runningProcesses.insert (pid);
            h.connectClient (pid);
        }
        // The +1 is the master pipe, which is always entry 0 of the list.
        ASSERT_EQ (h.mc->getConnections().size(), static_cast<int> (pids.size()) + 1) << "master and clients";
    }

    LinkHarness h;
};

} // namespace

//==============================================================================
TEST_F (AppMonitorTest, OneClientGoneCountsToFourThenStops)
{
    connect ({ 4100 });
    EXPECT_TRUE (runCheck (h).empty()) << "a running client is no miss";
    EXPECT_EQ (h.mc->getAppMonitorErr(), 0);

    // With the set empty, every lookup misses. Counts 1 to 3 log only, with no quit and the timer
    // still at its period.
    h.platform.runningProcesses.clear();
    for (int n = 1; n <= 3; ++n)
    {
        EXPECT_EQ (runCheck (h), (std::vector<std::string> { kMiss + std::to_string (n) })) << "check " << n;
        EXPECT_EQ (h.platform.quitRequests, 0);
        EXPECT_EQ (h.scheduler.periodOf (TIMER_APP_MONITOR), kAppMonitorPeriodMs);
    }

    // The fourth miss and the STOP line come out of the same check. The quit request and the
    // stopped timer follow at once.
    EXPECT_EQ (runCheck (h), (std::vector<std::string> { kMiss + "4", kStop + "4" }));
    EXPECT_EQ (h.platform.quitRequests, 1);
    EXPECT_EQ (h.scheduler.periodOf (TIMER_APP_MONITOR), 0) << "the timer stays stopped after STOP";

    // The lookup count is taken before another period passes. An unchanged count afterwards shows
    // the stopped timer does no further checks.
    const int64_t lookups = h.platform.processLookups;
    EXPECT_TRUE (runCheck (h).empty());
    EXPECT_EQ (h.platform.processLookups, lookups);
    EXPECT_EQ (h.platform.quitRequests, 1);
}

TEST_F (AppMonitorTest, AFoundProcessResetsTheCountSilently)
{
    connect ({ 4100 });
    h.platform.runningProcesses.clear();
    EXPECT_EQ (runCheck (h), (std::vector<std::string> { kMiss + "1" }));
    EXPECT_EQ (runCheck (h), (std::vector<std::string> { kMiss + "2" }));

    // Once the process is found again, the counter drops to 0 silently. The next loss therefore
    // starts again at 1, not 3.
    h.platform.runningProcesses.insert (4100);
    EXPECT_TRUE (runCheck (h).empty());
    EXPECT_EQ (h.mc->getAppMonitorErr(), 0);

    h.platform.runningProcesses.clear();
    EXPECT_EQ (runCheck (h), (std::vector<std::string> { kMiss + "1" }));
}

TEST_F (AppMonitorTest, TwoClientsShareOneCounter)
{
    struct Case
    {
        const char* what;
        bool firstRuns, secondRuns;
        std::vector<std::string> linesPerCheck;
        // This is the shared counter after each check. It is 0 when the running client comes last
        // and 1 when the missing client comes last.
        int countAfter;
    };
    const Case cases[] = {
        // A found client resets what the misses before it counted, so one running client keeps
        // the manager alive whatever its place in the list.
        { "first gone, second running", false, true, { kMiss + "1" }, 0 },
        { "first running, second gone", true, false, { kMiss + "1" }, 1 },
    };
    for (const auto& c : cases)
    {
        // Each case gets a fresh harness, which shadows the fixture's h, so no counter or timer
        // state carries over between cases.
        LinkHarness h;
        for (uint32_t pid : { 4100u, 4200u })
            h.connectClient (pid);
        ASSERT_EQ (h.mc->getConnections().size(), 3);
        if (c.firstRuns)
            h.platform.runningProcesses.insert (4100);
        if (c.secondRuns)
            h.platform.runningProcesses.insert (4200);

        // Eight checks are twice the stop threshold. A counter that added up across checks would
        // have logged STOP and asked to quit.
        for (int check = 1; check <= 8; ++check)
        {
            EXPECT_EQ (runCheck (h), c.linesPerCheck) << c.what << ", check " << check;
            EXPECT_EQ (h.mc->getAppMonitorErr(), c.countAfter) << c.what;
        }
        EXPECT_EQ (h.platform.quitRequests, 0) << c.what;
        EXPECT_EQ (h.scheduler.periodOf (TIMER_APP_MONITOR), kAppMonitorPeriodMs) << c.what;
    }
}

TEST_F (AppMonitorTest, TwoClientsGoneStopAtTheSecondCheck)
{
    connect ({ 4100, 4200 });
    h.platform.runningProcesses.clear();
    // Both clients miss in each check, so the counter rises by two per check (1, 2, then 3, 4).
    // STOP therefore comes at the second check, not the fourth.
    EXPECT_EQ (runCheck (h), (std::vector<std::string> { kMiss + "1", kMiss + "2" }));
    EXPECT_EQ (h.platform.quitRequests, 0);
    EXPECT_EQ (runCheck (h), (std::vector<std::string> { kMiss + "3", kMiss + "4", kStop + "4" }));
    EXPECT_EQ (h.platform.quitRequests, 1);
}

TEST_F (AppMonitorTest, OnlyTheMasterListedLooksNothingUp)
{
    ASSERT_EQ (h.mc->getConnections().size(), 1);
    for (int check = 1; check <= 5; ++check)
    {
        EXPECT_TRUE (runCheck (h).empty());
        EXPECT_EQ (h.scheduler.periodOf (TIMER_APP_MONITOR), kAppMonitorPeriodMs);
    }
    // Zero lookups shows the master entry is never looked up, so a master-only list can never
    // count a miss.
    EXPECT_EQ (h.platform.processLookups, 0);
    EXPECT_EQ (h.mc->getAppMonitorErr(), 0);
    EXPECT_EQ (h.platform.quitRequests, 0);
}

TEST_F (AppMonitorTest, ChecksAreThirtySecondsApart)
{
    connect ({ 4100 });
    h.platform.runningProcesses.clear();
    h.clearLog();
    // Four periods run in one advance. The timestamps of the miss lines show each check a full
    // period apart, starting one period after start-up.
    h.scheduler.advance (4 * kAppMonitorPeriodMs);

    std::vector<int64_t> times;
    // kMiss is not a prefix of the STOP line, so the fourth check adds only one time.
    for (const auto& line : h.log())
        if (line.text.rfind (kMiss, 0) == 0)
            times.push_back (line.atMs);
    EXPECT_EQ (times, (std::vector<int64_t> { 30000, 60000, 90000, 120000 }));
}
