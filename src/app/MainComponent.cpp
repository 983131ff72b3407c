/*
 * Builds and takes down the whole manager and gives tests a way to read, reset, save and restore
 * its link state. The constructor makes the label, the log, the UDP and TCP endpoints, the master
 * pipe and every timer, then starts the two monitors under the link lock. The destructor stops the
 * link timers, then releases the receive threads before the connections, timers and log they use.
 * getTimer finds a timer by id, either through the kLinkTimers table of member pointers or by its
 * position in the aging array.
 */
#include "app/MainComponent.h"

#include "app/LinkPlatform.h"
#include "app/LyrLinkSysMgrLog.h"
#include "ipc/LyrLinkIPCServer.h"
#include "netenv/LyrLinkNetworkAccess.h"
#include "transport/LyrLinkSysMgrTCP.h"

#include <cstring>

namespace lyrlink
{

namespace
{
// Fills the leading "%s" of each constructor log line, as write expects.
constexpr const char* kCtorName = "MainComponent::MainComponent";
}

MainComponent::MainComponent (LinkPlatform& platform) : m_platform (platform)
{
    m_label = std::make_unique<juce::Label> ("labelPlayMode", "-----");
    addAndMakeVisible (*m_label);
    m_label->setFont (juce::Font (15.0f, juce::Font::bold));
    m_label->setJustificationType (juce::Justification::centredLeft);
    m_label->setEditable (false, false, false);
    m_label->setColour (juce::Label::textColourId, juce::Colour (0xff000000));
    m_label->setColour (juce::Label::backgroundColourId, juce::Colour (0x00000000));

    setSize (300, 100);

    resetLinkState();

    linkPermitted = 0;
    m_appMonitorErr = 0;
    m_netGraceCount = 0;

    // The log file is deleted and made again at each start; when the folder is missing, every
    // later write does nothing.
    m_log = std::make_unique<LyrLinkSysMgrLog> (m_platform.getAppDataFolder(), "VelmoraLog",
                                                "LyrLinkSysMgrLog.txt", "StartLog");
    m_log->write ("%s OK", kCtorName);

    // The network record starts zeroed; the receive thread only starts after the callback is
    // known, so no datagram is lost to a null callback.
    m_networkAccess = std::make_unique<LyrLinkNetworkAccess> (m_platform.createDatagramPort(),
                                                              m_platform.getNetRowSource());
    m_networkAccess->m_callback = this;
    const auto udpPort = m_platform.getUdpPort();
    // When the port cannot be bound, open is skipped and the failure is only logged, so the
    // manager runs on without UDP reception.
    if (m_networkAccess->bindPort (udpPort))
        m_networkAccess->open (udpPort);
    else
        m_log->write ("%s NG UDP port open", kCtorName);

    m_tcpServer = std::make_unique<LyrLinkSysMgrTCP> (m_platform.createStreamListener(), m_platform.getTcpPort());
    m_tcpServer->m_callback = this;
    // A TCP server that fails to open is only logged; construction goes on.
    if (! m_tcpServer->openServer())
        m_log->write ("%s NG TCP port open", kCtorName);

    m_rejected = false;

    createMasterPipe();

    auto* const timerObserver = m_platform.getTimerObserver();
    m_discoveryTimer = std::make_unique<LyrLinkSysMgrTimer> (*this, TIMER_DISCOVERY, timerObserver);
    m_idTimer = std::make_unique<LyrLinkSysMgrTimer> (*this, TIMER_ID, timerObserver);
    m_keepAliveTimer = std::make_unique<LyrLinkSysMgrTimer> (*this, TIMER_KEEP_ALIVE, timerObserver);
    m_idRestartTimer = std::make_unique<LyrLinkSysMgrTimer> (*this, TIMER_ID_RESTART, timerObserver);
    m_idRestartLongTimer = std::make_unique<LyrLinkSysMgrTimer> (*this, TIMER_ID_RESTART_LONG, timerObserver);
    m_netMonitorTimer = std::make_unique<LyrLinkSysMgrTimer> (*this, TIMER_NET_MONITOR, timerObserver);
    m_appMonitorTimer = std::make_unique<LyrLinkSysMgrTimer> (*this, TIMER_APP_MONITOR, timerObserver);
    m_compatiTimer = std::make_unique<LyrLinkSysMgrTimer> (*this, TIMER_COMPATI, timerObserver);
    // The timer at index i has id TIMER_AGING_FIRST + i, which getTimer relies on to find it by
    // position.
    for (uint32_t id = TIMER_AGING_FIRST; id <= TIMER_AGING_LAST; ++id)
        m_agingTimers.add (new LyrLinkSysMgrTimer (*this, id, timerObserver));

    // Frames can arrive from the receive threads since the endpoint opened; timers are started
    // under the link lock like every other timer change.
    const juce::ScopedLock sl (m_linkLock);
    m_netMonitorTimer->startTimer (kNetMonitorPeriodMs);
    m_appMonitorTimer->startTimer (kAppMonitorPeriodMs);
}

MainComponent::~MainComponent()
{
    {
        const juce::ScopedLock sl (m_linkLock);
        // The timers stop under the link lock, so no frame handler running on a receive thread
        // sees them half stopped.
        stopLinkTimers();
    }

    // The receive threads use the connections, the timers, the log and the link lock, so they
    // stop before any of those goes away.
    m_networkAccess.reset();
    m_tcpServer.reset();

    // Client pipes are dropped only after both receive threads are gone.
    m_ipcs.clear();

    m_compatiTimer.reset();
    m_discoveryTimer.reset();
    m_idTimer.reset();
    m_keepAliveTimer.reset();
    m_idRestartTimer.reset();
    m_idRestartLongTimer.reset();
    m_netMonitorTimer.reset();
    m_appMonitorTimer.reset();

    // The log goes only after the threads and timers that write to it through this component.
    m_log.reset();

    m_agingTimers.clear();
    m_label.reset();
}

void MainComponent::resetForTests (bool isConnected, bool isSuspended, bool isPermitted)
{
    {
        const juce::ScopedLock sl (m_linkLock);
        stopLinkTimers();
        // The compati timer is stopped explicitly here rather than left to stopLinkTimers.
        if (m_compatiTimer->isTimerRunning())
            m_compatiTimer->stopTimer();

        // Zeroed, so a test sees only the bytes that later builders write.
        std::memset (&m_sendBuffer, 0, sizeof (m_sendBuffer));
        resetLinkState();
        m_networkAccess->clearNetworkRecordForTests();
        m_rejected = false;
        m_appMonitorErr = 0;
        m_netGraceCount = 0;
        linkPermitted = isPermitted ? 1 : 0;
        processConnected = isConnected ? 1 : 0;
        suspended = isSuspended ? 1 : 0;
    }

    // Client pipes go as removePipe takes them out: cut first, dropped outside the list's lock.
    for (int i = m_ipcs.size(); --i >= 0;)
    {
        const auto c = m_ipcs.get (i);
        if (c != nullptr && c->getPipeName() != kPipeBaseName)
            if (auto removed = m_ipcs.remove (i))
                removed->closePipe();
    }

    const juce::ScopedLock sl (m_linkLock);
    // The monitors are started again only once the pipes are gone, as the constructor starts them.
    m_netMonitorTimer->startTimer (kNetMonitorPeriodMs);
    m_appMonitorTimer->startTimer (kAppMonitorPeriodMs);
}

MainComponent::StateForTests MainComponent::saveStateForTests() const
{
    const juce::ScopedLock sl (m_linkLock);
    // The atomic flags are read once and stored as plain bytes.
    return { m_timings,       m_linkStatus,  m_peers,
             m_sendBuffer,    m_rejected,    m_appMonitorErr,
             m_netGraceCount, linkPermitted, processConnected.load(),
             suspended.load() };
}

void MainComponent::restoreStateForTests (const StateForTests& state)
{
    const juce::ScopedLock sl (m_linkLock);
    m_timings = state.timings;
    m_linkStatus = state.linkStatus;
    m_peers = state.peers;
    m_sendBuffer = state.sendBuffer;
    m_rejected = state.rejected;
    m_appMonitorErr = state.appMonitorErr;
    m_netGraceCount = state.netGraceCount;
    linkPermitted = state.linkPermitted;
    processConnected = state.processConnected;
    suspended = state.suspended;
}

void MainComponent::paint (juce::Graphics& g) { g.fillAll (juce::Colour (0xffffffff)); }

void MainComponent::resized()
{
    if (m_label != nullptr)
        m_label->setBounds (32, 32, 150, 24);
}

LinkStatus MainComponent::getLinkStatus() const
{
    const juce::ScopedLock sl (m_linkLock);
    return m_linkStatus;
}

DeviceEntry MainComponent::getDeviceEntry (int id) const
{
    const juce::ScopedLock sl (m_linkLock);
    // Device ids start at 1, so id 1 reads m_peers[0]; any id outside the range gives a zeroed
    // entry.
    return isDeviceId (id) ? m_peers[static_cast<size_t> (id - 1)] : DeviceEntry {};
}

LinkTimings MainComponent::getLinkTimings() const
{
    const juce::ScopedLock sl (m_linkLock);
    return m_timings;
}

LyrLinkSysMgrTimer* MainComponent::getTimer (uint32_t id) const
{
    // Each table entry holds a member pointer, so this->*entry.timer picks the field; for example
    // TIMER_AGING_FIRST + 5 falls through to m_agingTimers[5].
    for (const auto& entry : kLinkTimers)
        if (entry.id == id)
            return (this->*entry.timer).get();
    if (isAgingTimerId (id))
        return m_agingTimers[static_cast<int> (id - TIMER_AGING_FIRST)];
    return nullptr;
}

void MainComponent::startIfStopped (LyrLinkSysMgrTimer& timer, int periodMs)
{
    // A running timer is left as it is instead of being started again.
    if (! timer.isTimerRunning())
        timer.startTimer (periodMs);
}

} // namespace lyrlink
