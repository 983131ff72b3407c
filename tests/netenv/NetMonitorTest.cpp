/*
 * These tests run the manager's network monitor on a LinkHarness. The platform's row source
 * supplies interface, address and wireless tables. A peer's ConfigNotify brings the link up on one
 * interface and starts the monitor timer, and runMonitor advances virtual time to each run. A run
 * tests the access point first, then the addresses, then whether the interface is operational, and
 * the first cause found takes the link down with its one log line. A grace count decides how many
 * non-operational runs pass first: one on a wired link, more on a wireless one. The link-down
 * resets link status and peer table, stops the link timers and the monitor, notifies the clients,
 * and leaves the application monitor as it was.
 */
#include "support/LinkHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace lyrlink;
using namespace lyrlink::test;

namespace
{

constexpr uint32_t kIfIndex = 3;
constexpr uint32_t kClientPid = 4100;
const Ipv4 kLocal = makeIpv4 (192, 168, 1, 5);
const Ipv4 kMask = makeIpv4 (255, 255, 255, 0);
const Ipv4 kPeer = makeIpv4 (192, 168, 1, 20);
const std::array<uint8_t, 6> kMac { 0x02, 0x11, 0x22, 0x33, 0x44, 0x55 };
const std::array<uint8_t, 6> kPeerMac { 0x00, 0xe0, 0x36, 0x01, 0x02, 0x03 };
// Link-up records access point A. Switching the wireless row to B is what the BSSID test detects.
const std::array<uint8_t, 6> kBssidA { 0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5 };
const std::array<uint8_t, 6> kBssidB { 0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f };

const std::string kName = "MainComponent::timerFuncNetMonitor";
// Each cause has one fixed log line, so the lines logged tell which test took the link down.
const std::string kNetDisconnect = kName + " Link DOWN net disconnect";
const std::string kIpChange = kName + " Link DOWN ipchange";
const std::string kBssidChange = kName + " Link DOWN bssidchange";

/** A manager on fakes with helpers to bring a link up and run the monitor. */
struct MonitorRig
{
    /** A client connects and a player's ConfigNotify brings the link up on the one interface. */
    void linkUp (bool wireless)
    {
        // There is one interface at kIfIndex. As wireless it gets the SSID "stage" and access
        // point A.
        if (wireless)
            h.platform.rows.addWirelessInterface (kIfIndex, kLocal, kMask, kMac, "stage", kBssidA);
        else
            h.platform.rows.addWiredInterface (kIfIndex, kLocal, kMask, kMac);
        // Marking the client's process as running keeps the application monitor from counting it
        // as a miss while the test runs.
        h.platform.runningProcesses.insert (kClientPid);
        h.connectClient (kClientPid);
        h.receive (kPeer, FrameBuilder::configNotify (1, 1, kPeer, kPeerMac));

        const auto s = h.mc->getLinkStatus();
        // A single ConfigNotify leaves the link in STATE_DISCOVERY. The monitor starts at link-up,
        // with a grace of 1 on wired and graceAtLinkUp on wireless.
        ASSERT_EQ (s.state, STATE_DISCOVERY) << "link-up did not run";
        ASSERT_EQ (s.linkif, wireless ? LINKIF_WIRELESS : LINKIF_WIRED);
        ASSERT_EQ (h.mc->getNetGraceCount(), wireless ? kWirelessLink.graceAtLinkUp : 1);
        ASSERT_EQ (h.scheduler.periodOf (TIMER_NET_MONITOR), kNetMonitorPeriodMs);
        // Clearing here means every later check sees only what happened after link-up.
        h.clearLog();
        h.clearPipeMessages();
    }

    /** Advances virtual time to the monitor's next run and through it. */
    void runMonitor()
    {
        const auto due = h.scheduler.dueOf (TIMER_NET_MONITOR);
        // dueOf falls behind now when the monitor timer is stopped, so this assert catches a
        // monitor that was not restarted.
        ASSERT_GE (due, h.scheduler.now()) << "the monitor timer is not running";
        // Advancing exactly to the due time runs the monitor once and no further.
        h.scheduler.advance (due - h.scheduler.now());
    }

    void runMonitor (int times)
    {
        for (int i = 0; i < times; ++i)
            runMonitor();
    }

    bool isLinkUp() const { return h.mc->getLinkStatus().state != STATE_IDLE; }

    /** The monitor's own log lines and the BSSID line. */
    std::vector<std::string> monitorLines() const
    {
        std::vector<std::string> lines;
        for (const auto& text : h.logTexts())
            if (text.rfind (kName, 0) == 0 || text.rfind ("bssid = ", 0) == 0)
                lines.push_back (text);
        return lines;
    }

    /** The wireless adapter loses its access point and the interface stops being operational. */
    void loseWireless()
    {
        h.platform.rows.setOperational (kIfIndex, false);
        // The wireless row is changed under the row source's lock, as every direct edit of its
        // tables in these tests is.
        const std::lock_guard<std::mutex> g (h.platform.rows.lock);
        h.platform.rows.wlan[0].connected = false;
    }

    void regainWireless()
    {
        h.platform.rows.setOperational (kIfIndex, true);
        const std::lock_guard<std::mutex> g (h.platform.rows.lock);
        h.platform.rows.wlan[0].connected = true;
    }

    /** Checks the link went down with that one cause and that everything the link-down does is done. */
    void expectLinkDown (const std::vector<std::string>& lines)
    {
        // Comparing the whole list checks that exactly one cause was logged in the run.
        EXPECT_EQ (monitorLines(), lines);
        const auto s = h.mc->getLinkStatus();
        EXPECT_EQ (s.state, STATE_IDLE);
        EXPECT_EQ (s.linkif, LINKIF_UNKNOWN) << "the link status is reset";
        EXPECT_EQ (s.devcount, 0);
        EXPECT_EQ (h.scheduler.periodOf (TIMER_NET_MONITOR), 0) << "the monitor waits for the next link-up";
        // The link timers 1, 2, 4, 5 and 6 must all be stopped as well.
        for (uint32_t id : { 1u, 2u, 4u, 5u, 6u })
            EXPECT_EQ (h.scheduler.periodOf (id), 0) << "timer " << id;
        const auto notes = h.notifications();
        ASSERT_FALSE (notes.empty());
        EXPECT_EQ (notes.back().msg.kind, KIND_LINK_STATUS_CHANGED);
        EXPECT_EQ (notes.back().linkStatus().state, STATE_IDLE);
    }

    LinkHarness h;
};

// The fixture mixes the test base with MonitorRig, so tests call its helpers directly. Cases that
// need fresh state build their own MonitorRig.
struct NetMonitorTest : ::testing::Test, MonitorRig
{
};

} // namespace

//==============================================================================
TEST_F (NetMonitorTest, WiredLinkGoesDownAtTheFirstNonOperationalRun)
{
    linkUp (false);
    // Three operational runs log nothing, and the wired grace stays at 1.
    runMonitor (3);
    EXPECT_TRUE (isLinkUp());
    EXPECT_TRUE (monitorLines().empty());
    EXPECT_EQ (h.mc->getNetGraceCount(), 1);

    h.platform.rows.setOperational (kIfIndex, false);
    runMonitor();
    expectLinkDown ({ kNetDisconnect });
}

TEST_F (NetMonitorTest, LinkDownRemovesPeersThenReportsTheLinkWithTheOwnId)
{
    linkUp (false);
    // The negotiation finds every id free and the link reaches STATE_RUN with id 17; a player's
    // ConfigNotify then enters the peer table.
    h.scheduler.advance (5000);
    ASSERT_EQ (h.mc->getLinkStatus().state, STATE_RUN);
    // This notice comes in STATE_RUN, so it enters device 1 in the peer table.
    h.receive (kPeer, FrameBuilder::configNotify (1, 1, kPeer, kPeerMac));
    ASSERT_EQ (h.mc->getDeviceEntry (1).state, DEVICE_PRESENT);
    h.clearPipeMessages();
    h.clearLog();

    h.platform.rows.setOperational (kIfIndex, false);
    runMonitor();
    expectLinkDown ({ kNetDisconnect });

    const auto notes = h.notifications();
    // Exactly two notifications: the peer's removal comes before the link report.
    ASSERT_EQ (notes.size(), 2u);
    EXPECT_EQ (notes[0].msg.kind, KIND_DEVICE_CHANGED);
    EXPECT_EQ (notes[0].msg.id, 1);
    EXPECT_EQ (notes[0].device().state, DEVICE_REMOVED);
    EXPECT_EQ (notes[1].msg.kind, KIND_LINK_STATUS_CHANGED);
    EXPECT_EQ (notes[1].msg.id, 17);
    const auto reported = notes[1].linkStatus();
    EXPECT_EQ (reported.state, STATE_IDLE);
    EXPECT_EQ (reported.apconnected, 0);
    EXPECT_EQ (reported.id, 17) << "the own id is still in place when the clients hear of it";
    EXPECT_EQ (reported.devcount, 1) << "the peers are gone; the manager counts itself until the reset";
    EXPECT_EQ (h.mc->getDeviceEntry (1).state, DEVICE_NEVER_USED) << "the peer table is reset";

    // The link comes back with the next ConfigNotify, and the monitor with it.
    h.platform.rows.setOperational (kIfIndex, true);
    // With the interface operational again, the next ConfigNotify brings the link back to
    // STATE_DISCOVERY and restarts the monitor at its period.
    h.receive (kPeer, FrameBuilder::configNotify (1, 1, kPeer, kPeerMac));
    EXPECT_EQ (h.mc->getLinkStatus().state, STATE_DISCOVERY);
    EXPECT_EQ (h.scheduler.periodOf (TIMER_NET_MONITOR), kNetMonitorPeriodMs);
}

TEST_F (NetMonitorTest, WirelessSeenOperationalHas180RunsOfGrace)
{
    linkUp (true);
    // One operational run raises the wireless grace from its link-up value to
    // kWirelessGraceAfterOperational.
    runMonitor();
    EXPECT_EQ (h.mc->getNetGraceCount(), kWirelessGraceAfterOperational);

    loseWireless();
    // Each non-operational run lowers the grace by one, so 179 runs take 180 down to 1 and the
    // link is still up.
    runMonitor (179);
    EXPECT_TRUE (isLinkUp());
    EXPECT_EQ (h.mc->getNetGraceCount(), 1);

    // One operational run restores the full grace.
    regainWireless();
    runMonitor();
    EXPECT_EQ (h.mc->getNetGraceCount(), kWirelessGraceAfterOperational);

    loseWireless();
    runMonitor (179);
    EXPECT_TRUE (isLinkUp());
    EXPECT_TRUE (monitorLines().empty());

    // The next run, exactly one period later, takes the grace to the end and the link down.
    const auto before = h.scheduler.now();
    runMonitor();
    expectLinkDown ({ kNetDisconnect });
    EXPECT_EQ (h.scheduler.now() - before, kNetMonitorPeriodMs);
}

TEST_F (NetMonitorTest, WirelessNeverSeenOperationalGoesDownAfter20Runs)
{
    linkUp (true);
    loseWireless();
    // Without an operational run, the link-up grace applies: graceAtLinkUp − 1 runs keep the link
    // up.
    runMonitor (kWirelessLink.graceAtLinkUp - 1);
    EXPECT_TRUE (isLinkUp());
    EXPECT_TRUE (monitorLines().empty());

    runMonitor();
    expectLinkDown ({ kNetDisconnect });
    // Link-up happened at virtual time 0 and the monitor runs once a period, so the down comes at
    // graceAtLinkUp periods.
    EXPECT_EQ (h.scheduler.now(), kWirelessLink.graceAtLinkUp * kNetMonitorPeriodMs);
}

TEST_F (NetMonitorTest, NewBssidTakesTheLinkDown)
{
    linkUp (true);
    const auto s = h.mc->getLinkStatus();
    ASSERT_TRUE (std::equal (kBssidA.begin(), kBssidA.end(), s.bssid)) << "link-up records the access point";
    runMonitor();
    EXPECT_TRUE (isLinkUp());

    {
        const std::lock_guard<std::mutex> g (h.platform.rows.lock);
        h.platform.rows.wlan[0].bssid = kBssidB;
    }
    runMonitor();
    // The second line gives the recorded and the new access point, each as dotted hex octets.
    expectLinkDown ({ kBssidChange, "bssid = a0.b1.c2.d3.e4.f5 / 0a.1b.2c.3d.4e.5f" });
}

TEST_F (NetMonitorTest, NoBssidFoundIsNoChange)
{
    struct Case
    {
        const char* what;
        std::function<void (FakeNetRowSource&)> change;
    };
    // Each change here leaves either no access point found or the same one, and none counts as a
    // change. The interface stays operational, so the grace rises to its full value.
    const Case cases[] = {
        { "disconnected from the access point", [] (FakeNetRowSource& r) { r.wlan[0].connected = false; } },
        { "wireless service unavailable", [] (FakeNetRowSource& r) { r.wlanResult = WlanResult::serviceUnavailable; } },
        { "wireless list unreadable", [] (FakeNetRowSource& r) { r.wlanResult = WlanResult::listFailed; } },
        { "adapter list unreadable", [] (FakeNetRowSource& r) { r.adapterResult = AdapterListResult::cannotRead; } },
        { "same access point", [] (FakeNetRowSource&) {} },
    };
    for (const auto& c : cases)
    {
        MonitorRig t;
        t.linkUp (true);
        {
            const std::lock_guard<std::mutex> g (t.h.platform.rows.lock);
            c.change (t.h.platform.rows);
        }
        t.runMonitor (3);
        EXPECT_TRUE (t.isLinkUp()) << c.what;
        EXPECT_TRUE (t.monitorLines().empty()) << c.what;
        EXPECT_EQ (t.h.mc->getNetGraceCount(), kWirelessGraceAfterOperational) << c.what << ": the interface test decides";
    }
}

TEST_F (NetMonitorTest, AddressChangeTakesTheLinkDown)
{
    struct Case
    {
        const char* what;
        bool wireless;
        std::function<void (FakeNetRowSource&)> change;
    };
    const Case cases[] = {
        { "second address on the link interface", false,
          [] (FakeNetRowSource& r) { r.addresses.push_back ({ makeIpv4 (10, 0, 0, 7), kIfIndex, makeIpv4 (255, 0, 0, 0) }); } },
        { "link address replaced", false, [] (FakeNetRowSource& r) { r.addresses[0].address = makeIpv4 (192, 168, 1, 6); } },
        { "wireless link address replaced", true, [] (FakeNetRowSource& r) { r.addresses[0].address = makeIpv4 (192, 168, 1, 6); } },
        // The address test comes before the interface test: one run logs one cause.
        { "address replaced on a down interface", false,
          [] (FakeNetRowSource& r) {
              r.addresses[0].address = makeIpv4 (192, 168, 1, 6);
              r.interfaces[0].operStatus = 2;
          } },
    };
    // Each case takes the link down, so each gets its own fresh rig.
    for (const auto& c : cases)
    {
        MonitorRig t;
        t.linkUp (c.wireless);
        t.runMonitor();
        ASSERT_TRUE (t.isLinkUp()) << c.what;
        {
            const std::lock_guard<std::mutex> g (t.h.platform.rows.lock);
            c.change (t.h.platform.rows);
        }
        t.runMonitor();
        SCOPED_TRACE (c.what);
        t.expectLinkDown ({ kIpChange });
    }
}

TEST_F (NetMonitorTest, BssidTestComesFirst)
{
    linkUp (true);
    {
        const std::lock_guard<std::mutex> g (h.platform.rows.lock);
        h.platform.rows.wlan[0].bssid = kBssidB;
        h.platform.rows.addresses[0].address = makeIpv4 (192, 168, 1, 6);
        // All three causes at once, and only the BSSID line is logged because that test runs
        // first.
        h.platform.rows.interfaces[0].operStatus = 2;
    }
    runMonitor();
    expectLinkDown ({ kBssidChange, "bssid = a0.b1.c2.d3.e4.f5 / 0a.1b.2c.3d.4e.5f" });
}

TEST_F (NetMonitorTest, UnreadableTablesCountAsNoChangeAndAsDown)
{
    linkUp (false);
    {
        const std::lock_guard<std::mutex> g (h.platform.rows.lock);
        // An unreadable address table is treated as no address change, so the link survives two
        // runs.
        h.platform.rows.addressTableFails = true;
    }
    runMonitor (2);
    EXPECT_TRUE (isLinkUp()) << "an unreadable address table is no address change";

    {
        const std::lock_guard<std::mutex> g (h.platform.rows.lock);
        // An unreadable interface table counts as not operational. With the wired grace of 1, the
        // next run takes the link down.
        h.platform.rows.interfaceTableFails = true;
    }
    runMonitor();
    expectLinkDown ({ kNetDisconnect });
}

TEST_F (NetMonitorTest, WithoutALinkNothingIsQueriedOrLogged)
{
    h.platform.rows.addWiredInterface (kIfIndex, kLocal, kMask, kMac);
    h.platform.rows.setOperational (kIfIndex, false);
    // The query count is taken before the ten periods. An unchanged count shows a run without a
    // link reads no table.
    const int64_t queries = h.platform.rows.queries;
    h.clearLog();
    h.scheduler.clearEvents();

    h.scheduler.advance (10 * kNetMonitorPeriodMs);
    EXPECT_EQ (h.platform.rows.queries, queries);
    EXPECT_TRUE (monitorLines().empty());
    EXPECT_EQ (h.scheduler.periodOf (TIMER_NET_MONITOR), kNetMonitorPeriodMs) << "the monitor keeps running";
    // The monitor ran at periods 1 to 10, so its next run is due at period 11.
    EXPECT_EQ (h.scheduler.dueOf (TIMER_NET_MONITOR), 11 * kNetMonitorPeriodMs);

    // It did run every second: each run stops its timer and starts it again with 1000 ms.
    int restarts = 0;
    for (const auto& e : h.scheduler.events())
        if (e.timerId == TIMER_NET_MONITOR && e.started && e.periodMs == kNetMonitorPeriodMs)
            ++restarts;
    EXPECT_EQ (restarts, 10);
}

//==============================================================================
TEST_F (NetMonitorTest, LinkDownKeepsTheApplicationMonitorRunning)
{
    // A client that ends while the link is down must still be noticed: the link-down restarts the
    // application monitor that the stop of all link timers stopped.
    linkUp (false);
    // The wired link goes down at the first non-operational run. The application monitor must be
    // running again after that.
    h.platform.rows.setOperational (kIfIndex, false);
    runMonitor();
    ASSERT_FALSE (isLinkUp());
    EXPECT_EQ (h.scheduler.periodOf (TIMER_APP_MONITOR), kAppMonitorPeriodMs);

    h.platform.runningProcesses.clear();
    // With the process gone, four checks reach the STOP count and ask to quit once, though no link
    // is up.
    h.scheduler.advance (4 * kAppMonitorPeriodMs);
    EXPECT_EQ (h.platform.quitRequests, 1);
}

TEST_F (NetMonitorTest, LinkDownDoesNotRestartAStoppedApplicationMonitor)
{
    linkUp (false);
    h.platform.runningProcesses.clear();
    // Here STOP stops the application monitor first, and the link stays up through it.
    h.scheduler.advance (4 * kAppMonitorPeriodMs);
    ASSERT_EQ (h.platform.quitRequests, 1);
    ASSERT_EQ (h.scheduler.periodOf (TIMER_APP_MONITOR), 0);
    ASSERT_TRUE (isLinkUp());

    h.platform.rows.setOperational (kIfIndex, false);
    runMonitor();
    ASSERT_FALSE (isLinkUp());
    // The later link-down leaves the stopped application monitor stopped.
    EXPECT_EQ (h.scheduler.periodOf (TIMER_APP_MONITOR), 0);
}
