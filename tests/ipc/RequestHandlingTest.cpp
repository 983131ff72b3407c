// Requests, replies and notifications on fake pipes: exact records, log lines and list changes.
#include "support/LinkHarness.h"

#include <gtest/gtest.h>

using namespace lyrlink;
using namespace lyrlink::test;

namespace
{

// Every request that messageAnalize handles, or rejects, logs a line that starts with this name.
const std::string kAnalize = "MainComponent::messageAnalize";

// A client's pipe name is the base name followed by its decimal pid, so pid 1234 gives
// kPipeBaseName + "1234".
std::string clientPipe (uint32_t pid) { return std::string (kPipeBaseName) + std::to_string (pid); }

bool allZero (const uint8_t* p, size_t n)
{
    // An empty range (n == 0) counts as all zero.
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

/** Drives a link-up with one player (device 3) on a wired interface; false when the link does
    not reach STATE_RUN (the link protocol is not there yet). */
bool bringLinkUp (LinkHarness& h)
{
    h.platform.rows.addWiredInterface (2, makeIpv4 (192, 168, 1, 10), makeIpv4 (255, 255, 255, 0), { 2, 0, 0, 0, 0, 10 });
    h.connectClient (4321);
    const auto notice = FrameBuilder::configNotify (3, 1, makeIpv4 (192, 168, 1, 20), { 2, 0, 0, 0, 0, 20 });
    h.receive (makeIpv4 (192, 168, 1, 20), notice);
    // Four seconds of virtual time let the link's timers run between the two notices. The final
    // state test tells callers whether that was enough.
    h.scheduler.advance (4000);
    // The first notice only brought the link up; the next one, in STATE_RUN, records device 3.
    h.receive (makeIpv4 (192, 168, 1, 20), notice);
    return h.mc->getLinkStatus().state == STATE_RUN;
}

bool isDisconnectFrame (const SentDatagram& d)
{
    // A disconnect frame must be longer than the header, match kFrameMagic in its first 10 bytes,
    // and carry FRAME_DISCONNECT in byte 10.
    return d.bytes.size() > kFrameHeaderSize && std::memcmp (d.bytes.data(), kFrameMagic, 10) == 0
        && d.bytes[10] == FRAME_DISCONNECT;
}

} // namespace

TEST (RequestHandling, StartsWithTheMasterPipeAlone)
{
    LinkHarness h;
    // Before any request, the list holds only the master, listed with pid 0.
    EXPECT_EQ (h.listedPids(), (std::vector<uint32_t> { 0 }));
    // Written before a test can watch the log: the file has it.
    EXPECT_TRUE (h.mc->getLog().getLogFile().loadFileAsString().contains ("MainComponent::MainComponent OK IPC PIPE Create"));
}

TEST (RequestHandling, MasterPipeThatCannotBeCreatedLeavesTheListEmpty)
{
    // The name is taken before the component starts, as by a manager already running.
    LinkHarness first;
    FakePlatform platform;
    // The two platforms share one pipe hub, so the master name the first harness created is
    // already taken when mc's constructor tries to create it.
    platform.pipes = first.platform.pipes;
    MainComponent mc (platform);
    const auto text = mc.getLog().getLogFile().loadFileAsString();
    EXPECT_TRUE (text.contains ("MainComponent::MainComponent NG IPC PIPE Create"));
    // The failed creation leaves no master either, so the list is empty rather than holding one
    // entry.
    EXPECT_EQ (mc.getConnections().size(), 0);

    // With no connection at all, a notification sends nothing and says why.
    mc.notifyMessage (3, KIND_DEVICE_CHANGED);
    // This log line is read back from the log file, as the other lines of this component's log
    // are.
    EXPECT_TRUE (mc.getLog().getLogFile().loadFileAsString().contains ("MainComponent::notifyMessage NG m_ipcs.size()"));
}

TEST (RequestHandling, ProcessConnectCreatesTheClientPipeAndRepliesOnTheMaster)
{
    LinkHarness h;
    // The first argument is the list index of the connection the request arrives on, here the
    // master. The rest are kind, pid and, in later calls, id and result.
    h.request (0, KIND_PROCESS_CONNECT, 1234);

    EXPECT_TRUE (h.mc->isProcessConnected());
    EXPECT_FALSE (h.mc->isSuspended());
    EXPECT_EQ (h.listedPids(), (std::vector<uint32_t> { 0, 1234 }));
    EXPECT_TRUE (h.logged (kAnalize + " ProcessConnect"));
    // "size = 2" counts the master and the new client after the pipe is created.
    EXPECT_TRUE (h.logged ("MainComponent::createPipe OK Create Pipe = 1234 size = 2"));

    const auto messages = h.pipeMessages();
    ASSERT_EQ (messages.size(), 1u);
    // The reply goes out on the master pipe, not on the client pipe just created.
    EXPECT_EQ (messages[0].pipe, kPipeBaseName);
    // The arguments are kind, pid, id and result. Comparing the whole ProcMsg also checks that the
    // data area is all zero.
    const auto expected = makeProcMsg (KIND_PROCESS_CONNECT, 1234, 0, 1);
    EXPECT_EQ (0, std::memcmp (&messages[0].msg, &expected, sizeof (ProcMsg)));
}

// An endpoint that is only written to (a fuzzer's) gets no reader thread; one that can be read
// gets its reader, and both are sent to alike.
TEST (RequestHandling, OnlyAReadableClientPipeGetsAReaderThread)
{
    // This pipe forwards create, write and close to a normal pipe endpoint on the shared hub. It
    // reports itself unreadable, and its read always fails with -1.
    class WriteOnlyPipe final : public PipeEndpoint
    {
    public:
        explicit WriteOnlyPipe (std::shared_ptr<FakePipeHub> hub) : m_pipe (std::move (hub)) {}
        bool create (const std::string& name) override { return m_pipe.create (name); }
        int read (uint8_t*, size_t) override { return -1; }
        bool write (const uint8_t* data, size_t size, int connectWaitMs, int writeTimeoutMs) override
        {
            return m_pipe.write (data, size, connectWaitMs, writeTimeoutMs);
        }
        void close() override { m_pipe.close(); }
        bool isReadable() const override { return false; }

    private:
        FakePipeEndpoint m_pipe;
    };

    LinkHarness h;
    h.request (0, KIND_PROCESS_CONNECT, 1111);
    // Only endpoints made after this line are write-only. Capturing the hub keeps both kinds on
    // the pipe store that the harness watches.
    h.platform.makePipeEndpoint = [hub = h.platform.pipes] { return std::make_unique<WriteOnlyPipe> (hub); };
    h.request (0, KIND_PROCESS_CONNECT, 2222);
    ASSERT_EQ (h.listedPids(), (std::vector<uint32_t> { 0, 1111, 2222 }));
    // Entry 1 (pid 1111) got a reader thread; entry 2 (pid 2222), being unreadable, did not.
    EXPECT_TRUE (h.mc->getConnections().get (1)->isThreadRunning());
    EXPECT_FALSE (h.mc->getConnections().get (2)->isThreadRunning());

    h.clearPipeMessages();
    h.mc->notifyMessage (17, KIND_LINK_STATUS_CHANGED);
    std::vector<std::string> pipes;
    for (const auto& m : h.notifications())
        pipes.push_back (m.pipe);
    // A notification reaches both clients in list order, whether or not their pipe has a reader.
    EXPECT_EQ (pipes, (std::vector<std::string> { clientPipe (1111), clientPipe (2222) }));
}

TEST (RequestHandling, ProcessConnectTakesTheSuspendedFlagFromResult)
{
    struct Case
    {
        uint32_t result;
        bool suspended;
    };
    // Only a result of exactly 1 sets the suspended flag. 0, 2 and all-ones leave it clear.
    for (const auto c : { Case { 1, true }, Case { 0, false }, Case { 2, false }, Case { 0xFFFFFFFF, false } })
    {
        LinkHarness h;
        h.request (0, KIND_PROCESS_CONNECT, 77, 0, c.result);
        EXPECT_EQ (h.mc->isSuspended(), c.suspended) << c.result;
    }
}

TEST (RequestHandling, ASecondProcessConnectWithTheSamePidFails)
{
    LinkHarness h;
    h.request (0, KIND_PROCESS_CONNECT, 1234);
    h.clearPipeMessages();
    // The second createPipe fails because the name already exists, and the list keeps one entry
    // for 1234. A reply is still sent, with result 0.
    h.request (0, KIND_PROCESS_CONNECT, 1234);

    EXPECT_TRUE (h.logged ("MainComponent::createPipe NG Create Pipe = 1234 size = 2"));
    EXPECT_EQ (h.listedPids(), (std::vector<uint32_t> { 0, 1234 }));
    const auto messages = h.pipeMessages();
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].msg.kind, KIND_PROCESS_CONNECT);
    EXPECT_EQ (messages[0].msg.pid, 1234u);
    EXPECT_EQ (messages[0].msg.result, 0u);
}

TEST (RequestHandling, LinkPermitSetsTheFlagAndGetsNoReply)
{
    LinkHarness h;
    h.request (0, KIND_PROCESS_CONNECT, 99);
    h.clearPipeMessages();
    // The request arrives on the client's own pipe (index 1). It sets the permit flag, and
    // replyMessage logs its kind as refused instead of writing a reply.
    h.request (1, KIND_LINK_PERMIT, 99);

    EXPECT_TRUE (h.mc->isLinkPermitted());
    EXPECT_TRUE (h.pipeMessages().empty());
    EXPECT_TRUE (h.logged ("MainComponent::replyMessage NG pzProcMsg->kind = 51"));
}

TEST (RequestHandling, GetDeviceOutsideOneToEightyFailsWithZeroData)
{
    // Every id outside 1 to 80, the int32 extremes included, gets one reply with result 0. That
    // reply has id 0 and an all-zero data area.
    for (const int32_t id : { 0, 81, -1, INT32_MIN, INT32_MAX })
    {
        LinkHarness h;
        h.request (0, KIND_GET_DEVICE, 555, id);
        const auto messages = h.pipeMessages();
        ASSERT_EQ (messages.size(), 1u) << id;
        const auto expected = makeProcMsg (KIND_GET_DEVICE, 555, 0, 0);
        EXPECT_EQ (0, std::memcmp (&messages[0].msg, &expected, sizeof (ProcMsg))) << id;
    }
}

TEST (RequestHandling, RepliesCarryTheRecordsOfTheirKind)
{
    LinkHarness h;
    // Three requests give three replies in the order asked, each on the master pipe.
    h.request (0, KIND_GET_LINK_STATUS, 10);
    h.request (0, KIND_GET_DEVICE, 11, 80);
    h.request (0, KIND_GET_DEVICE_LIST, 12);
    const auto messages = h.pipeMessages();
    ASSERT_EQ (messages.size(), 3u);

    const auto status = h.mc->getLinkStatus();
    EXPECT_EQ (messages[0].msg.kind, KIND_GET_LINK_STATUS);
    EXPECT_EQ (messages[0].msg.pid, 10u);
    EXPECT_EQ (messages[0].msg.result, 1u);
    EXPECT_EQ (0, std::memcmp (messages[0].msg.data, &status, sizeof (status)));
    // The status record fills the start of the 1280-byte data area, and everything after it is
    // zero.
    EXPECT_TRUE (allZero (messages[0].msg.data + sizeof (status), 1280 - sizeof (status)));

    EXPECT_EQ (messages[1].msg.result, 1u);
    // The reply to a valid id (80) still carries id 0 in its id field. With no device at 80, its
    // data is all zero.
    EXPECT_EQ (messages[1].msg.id, 0);
    EXPECT_TRUE (allZero (messages[1].msg.data, 1280));

    EXPECT_EQ (messages[2].msg.kind, KIND_GET_DEVICE_LIST);
    EXPECT_EQ (messages[2].msg.result, 1u);
    // With no device recorded, the list reply succeeds (result 1) with all-zero data.
    EXPECT_TRUE (allZero (messages[2].msg.data, 1280));
}

TEST (RequestHandling, GetDeviceListPutsDeviceNAtOffset16Plus16TimesNMinus1)
{
    LinkHarness h;
    ASSERT_TRUE (bringLinkUp (h));
    ASSERT_EQ (h.mc->getDeviceEntry (3).state, DEVICE_PRESENT);
    h.clearPipeMessages();
    h.request (0, KIND_GET_DEVICE_LIST, 12);
    const auto messages = h.pipeMessages();
    ASSERT_EQ (messages.size(), 1u);
    // Byte offsets are taken into the whole 1296-byte ProcMsg, whose data starts at offset 16.
    // Device n's 16-byte entry is at 16 + 16 × (n − 1), so device 3 sits at 48.
    const auto* raw = reinterpret_cast<const uint8_t*> (&messages[0].msg);
    // Bytes 16 to 47 are the entries of devices 1 and 2, which were never seen.
    EXPECT_TRUE (allZero (raw + 16, 32));
    EXPECT_EQ (raw[48], DEVICE_PRESENT);
    const auto entry = h.mc->getDeviceEntry (3);
    EXPECT_EQ (0, std::memcmp (raw + 48, &entry, 16));
    EXPECT_TRUE (allZero (raw + 64, 1296 - 64));
}

TEST (RequestHandling, RequestsOfUnknownKindAreLoggedAndDropped)
{
    LinkHarness h;
    // Each of these kinds, 0 and −1 included, is logged with its number and dropped. Nothing is
    // sent and no pipe is added.
    for (const int32_t kind : { 0, 6, 50, 52, 89, 92, -1 })
    {
        h.request (0, kind, 1);
        EXPECT_TRUE (h.logged (kAnalize + " NG pzProcMsg->kind = " + std::to_string (kind))) << kind;
    }
    EXPECT_TRUE (h.pipeMessages().empty());
    EXPECT_EQ (h.mc->getConnections().size(), 1);
}

TEST (RequestHandling, ARequestShorterThanSixteenBytesReadsZeroForTheRest)
{
    LinkHarness h;
    // The kind is in byte 0 with bytes 1 to 3 zero. Bytes 4 and 5 give the pid in little-endian
    // order, 0x39 then 0x30, which is 0x3039.
    const uint8_t bytes[6] = { KIND_GET_DEVICE, 0, 0, 0, 0x39, 0x30 };
    h.mc->messageAnalize (0, juce::MemoryBlock (bytes, sizeof (bytes)));
    const auto messages = h.pipeMessages();
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].msg.pid, 0x3039u);
    // The missing bytes read as zero, so the id is 0. That is out of range and gives result 0.
    EXPECT_EQ (messages[0].msg.result, 0u);  // id 0
}

TEST (RequestHandling, ReplyToAConnectionBeyondTheListIsNotSent)
{
    LinkHarness h;
    // Index 1 lies past a one-entry list and −1 lies before it. Both are refused with the same log
    // line and nothing is written.
    h.mc->replyMessage ({ KIND_GET_LINK_STATUS, 1, 0, 0 }, 1, true);
    h.mc->replyMessage ({ KIND_GET_LINK_STATUS, 1, 0, 0 }, -1, true);
    EXPECT_EQ (h.logTexts().back(), "MainComponent::replyMessage NG m_ipcs.size() < index");
    EXPECT_TRUE (h.pipeMessages().empty());
}

TEST (RequestHandling, NotificationsGoToEveryClientPipeWithItsPidAndNeverToTheMaster)
{
    LinkHarness h;
    h.connectClient (100);
    h.connectClient (200);
    h.clearPipeMessages();

    // Each notification goes to every client in list order, so four messages come out grouped by
    // call. Each one carries the receiving client's pid and result 1.
    h.mc->notifyMessage (17, KIND_LINK_STATUS_CHANGED);
    h.mc->notifyMessage (5, KIND_DEVICE_CHANGED);
    const auto messages = h.pipeMessages();
    ASSERT_EQ (messages.size(), 4u);
    const auto status = h.mc->getLinkStatus();
    const std::string pipes[4] = { clientPipe (100), clientPipe (200), clientPipe (100), clientPipe (200) };
    for (size_t i = 0; i < 4; ++i)
    {
        const auto& m = messages[i];
        EXPECT_EQ (m.pipe, pipes[i]);
        EXPECT_EQ (m.msg.pid, i % 2 == 0 ? 100u : 200u);
        EXPECT_EQ (m.msg.result, 1u);
        if (i < 2)
        {
            EXPECT_EQ (m.msg.kind, KIND_LINK_STATUS_CHANGED);
            EXPECT_EQ (m.msg.id, 17);
            EXPECT_EQ (0, std::memcmp (m.msg.data, &status, sizeof (status)));
        }
        else
        {
            EXPECT_EQ (m.msg.kind, KIND_DEVICE_CHANGED);
            EXPECT_EQ (m.msg.id, 5);
            // Device 5 was never seen, so its entry, and with it the data area, is all zero.
            EXPECT_TRUE (allZero (m.msg.data, 1280));
        }
    }
}

TEST (RequestHandling, NotificationsThatCannotBeSentAreLogged)
{
    LinkHarness h;
    h.mc->notifyMessage (3, KIND_LINK_STATUS_CHANGED);
    // "< 1" means no client is listed besides the master. The master is never sent a notification.
    EXPECT_EQ (h.logTexts().back(), "MainComponent::notifyMessage NG m_ipcs.size() < 1");

    h.connectClient (100);
    h.clearPipeMessages();
    // Device ids outside 1 to 80 are logged and nothing is sent for them.
    for (const int id : { 0, 81, -5 })
    {
        h.mc->notifyMessage (id, KIND_DEVICE_CHANGED);
        EXPECT_EQ (h.logTexts().back(), "MainComponent::notifyMessage NG id =" + std::to_string (id));
    }
    EXPECT_TRUE (h.pipeMessages().empty());

    // An unknown kind is logged and still sent, without data.
    h.mc->notifyMessage (9, 7);
    EXPECT_EQ (h.logTexts().back(), "MainComponent::notifyMessage NG kind = 7");
    const auto messages = h.pipeMessages();
    ASSERT_EQ (messages.size(), 1u);
    // The unknown kind goes out with the given id, result 1 and all-zero data.
    const auto expected = makeProcMsg (7, 100, 9, 1);
    EXPECT_EQ (0, std::memcmp (&messages[0].msg, &expected, sizeof (ProcMsg)));
}

TEST (RequestHandling, FailedSendsDoNotStopTheOtherClients)
{
    LinkHarness h;
    h.connectClient (100);
    h.connectClient (200);
    // Failed writes are not recorded, so the two notifications counted are those of the second
    // call, one per client.
    h.platform.pipes->writesFail = true;
    h.mc->notifyMessage (17, KIND_LINK_STATUS_CHANGED);
    h.platform.pipes->writesFail = false;
    h.mc->notifyMessage (17, KIND_LINK_STATUS_CHANGED);
    EXPECT_EQ (h.notifications().size(), 2u);
}

TEST (RequestHandling, ProcessDisconnectRemovesTheNamedClient)
{
    LinkHarness h;
    h.connectClient (100);
    h.connectClient (200);
    // The disconnect arrives on the leaving client's own pipe, index 2. isProcessConnected reads
    // false afterwards even though client 100 is still listed.
    h.request (2, KIND_PROCESS_DISCONNECT, 200);

    EXPECT_EQ (h.listedPids(), (std::vector<uint32_t> { 0, 100 }));
    EXPECT_FALSE (h.mc->isProcessConnected());
    EXPECT_TRUE (h.logged (kAnalize + " ProcessDisconnect"));
    EXPECT_TRUE (h.logged ("MainComponent::removePipe OK size = 2"));
    EXPECT_EQ (h.platform.quitRequests, 0);

    // The name is free again at once: the same process may connect anew.
    h.request (0, KIND_PROCESS_CONNECT, 200);
    EXPECT_EQ (h.listedPids(), (std::vector<uint32_t> { 0, 100, 200 }));
}

TEST (RequestHandling, ProcessDisconnectForAnUnknownPidRemovesTheOldestClient)
{
    // pid 0 is the master's and is treated like any id that no client has.
    for (const uint32_t unknown : { 999u, 0u })
    {
        LinkHarness h;
        // 0x4d2 is 1234. The log prints the removed pid in hex without a prefix, as "4d2".
        h.connectClient (0x4d2);
        h.connectClient (300);
        // The unknown pid removes the first client after the master, the oldest. The log marks
        // this with "Illigal OK".
        h.request (0, KIND_PROCESS_DISCONNECT, unknown);

        EXPECT_EQ (h.listedPids(), (std::vector<uint32_t> { 0, 300 })) << unknown;
        EXPECT_TRUE (h.logged ("MainComponent::removePipe Illigal OK logpid = 4d2")) << unknown;
        EXPECT_EQ (h.platform.quitRequests, 0);
    }
}

TEST (RequestHandling, AClientConnectedAsPidZeroGoesOnlyWhenZeroIsNamed)
{
    LinkHarness h;
    // A client can be listed with pid 0, the same pid the master shows.
    h.connectClient (0);
    h.connectClient (300);

    // An unknown id takes the oldest client that has a process id of its own.
    h.request (0, KIND_PROCESS_DISCONNECT, 999);
    EXPECT_EQ (h.listedPids(), (std::vector<uint32_t> { 0, 0 }));
    // The pid-0 client is skipped, so client 300 (0x12c) goes instead.
    EXPECT_TRUE (h.logged ("MainComponent::removePipe Illigal OK logpid = 12c"));

    // Naming 0 takes that client, never the master.
    h.request (0, KIND_PROCESS_DISCONNECT, 0);
    EXPECT_EQ (h.listedPids(), (std::vector<uint32_t> { 0 }));
    // Entry 0 is still the master pipe, under the base name.
    EXPECT_EQ (h.mc->getConnections().get (0)->getPipeName(), kPipeBaseName);
    EXPECT_TRUE (h.logged ("MainComponent::removePipe OK size = 1"));
}

TEST (RequestHandling, TheLastProcessDisconnectEndsTheManager)
{
    LinkHarness h;
    h.connectClient (100);
    h.request (1, KIND_PROCESS_DISCONNECT, 100);

    EXPECT_EQ (h.listedPids(), (std::vector<uint32_t> { 0 }));
    const auto lines = h.logTexts();
    ASSERT_GE (lines.size(), 3u);
    // The last three log lines must come in this order: the dispatch, the removal down to the
    // master alone, then END. END goes with the single quit request.
    EXPECT_EQ (lines[lines.size() - 3], kAnalize + " ProcessDisconnect");
    EXPECT_EQ (lines[lines.size() - 2], "MainComponent::removePipe OK size = 1");
    EXPECT_EQ (lines[lines.size() - 1], kAnalize + " LyrLinkSysMgr END");
    EXPECT_EQ (h.platform.quitRequests, 1);
    EXPECT_EQ (h.mc->getLinkStatus().state, STATE_IDLE);
}

TEST (RequestHandling, ProcessDisconnectWithOnlyTheMasterListedEndsTheManagerToo)
{
    LinkHarness h;
    h.request (0, KIND_PROCESS_DISCONNECT, 100);
    // Removal fails with only the master listed, yet the manager still ends.
    EXPECT_TRUE (h.logged ("MainComponent::removePipe NG size = 1"));
    EXPECT_EQ (h.logTexts().back(), kAnalize + " LyrLinkSysMgr END");
    EXPECT_EQ (h.platform.quitRequests, 1);
    EXPECT_EQ (h.mc->getConnections().size(), 1);  // the master stays
}

TEST (RequestHandling, SuspendStopsTheLinkTimersAndReportsTheIdleLink)
{
    LinkHarness h;
    h.connectClient (100);
    // Resume arrives on the client's pipe and clears the suspended flag.
    h.request (1, KIND_RESUME, 100);
    EXPECT_FALSE (h.mc->isSuspended());
    EXPECT_TRUE (h.logged ("MainComponent::resume"));

    // Every timer running, as in the middle of a link with two devices aging.
    const uint32_t ids[] = { 1, 2, 4, 5, 6, 7, 8, 9, 102, 140 };
    // Each listed timer is started at 1000 ms. The scheduler's events are cleared afterwards, so
    // only the stops done by suspend are seen.
    for (auto id : ids)
        h.mc->getTimer (id)->startTimer (1000);
    h.scheduler.clearEvents();
    h.clearPipeMessages();

    h.request (1, KIND_SUSPEND, 100);

    EXPECT_TRUE (h.mc->isSuspended());
    EXPECT_TRUE (h.logged ("MainComponent::suspend"));
    std::vector<uint32_t> stopped;
    for (const auto& e : h.scheduler.events())
    {
        EXPECT_FALSE (e.started);
        stopped.push_back (e.timerId);
    }
    // Suspend stops these seven in exactly this order. Timers 7, 8 and 9 keep running at their
    // 1000 ms.
    EXPECT_EQ (stopped, (std::vector<uint32_t> { 102, 140, 1, 5, 6, 2, 4 }));
    EXPECT_EQ (h.scheduler.running(), (std::map<uint32_t, int> { { 7, 1000 }, { 8, 1000 }, { 9, 1000 } }));

    const auto messages = h.pipeMessages();
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].pipe, clientPipe (100));
    // Suspend sends one link-status notification to the client. Both the message id and the
    // record's id are 17, with the record in STATE_IDLE.
    EXPECT_EQ (messages[0].msg.kind, KIND_LINK_STATUS_CHANGED);
    EXPECT_EQ (messages[0].msg.id, 17);
    EXPECT_EQ (messages[0].linkStatus().state, STATE_IDLE);
    EXPECT_EQ (messages[0].linkStatus().id, 17);
}

TEST (RequestHandling, SuspendWhileTheLinkIsUpSendsDisconnectAndRemovesEveryDevice)
{
    LinkHarness h;
    ASSERT_TRUE (bringLinkUp (h));
    // The own id is read before suspend, so it can be compared with the id on the final
    // notification.
    const uint8_t ownId = h.mc->getLinkStatus().id;
    h.clearSent();
    h.clearPipeMessages();

    h.request (1, KIND_SUSPEND, 4321);

    const auto sent = h.sent();
    ASSERT_FALSE (sent.empty());
    // The disconnect frame is the first datagram sent, before any notification.
    EXPECT_TRUE (isDisconnectFrame (sent[0]));
    const auto notes = h.notifications();
    ASSERT_GE (notes.size(), 2u);
    // Every notification but the last is a device removal. The last reports the idle link with the
    // own id.
    for (size_t i = 0; i + 1 < notes.size(); ++i)
    {
        EXPECT_EQ (notes[i].msg.kind, KIND_DEVICE_CHANGED);
        EXPECT_EQ (notes[i].device().state, DEVICE_REMOVED);
    }
    EXPECT_EQ (notes.back().msg.kind, KIND_LINK_STATUS_CHANGED);
    EXPECT_EQ (notes.back().linkStatus().state, STATE_IDLE);
    EXPECT_EQ (notes.back().msg.id, ownId);
}

TEST (RequestHandling, ProcessDisconnectWhileTheLinkIsUpSendsDisconnectFirst)
{
    LinkHarness h;
    ASSERT_TRUE (bringLinkUp (h));
    // A second client joins after link-up, so the first disconnect below does not leave the list
    // empty.
    h.connectClient (5555);
    h.clearSent();

    // One of two clients leaves: the frame goes out, the link stays up, the manager runs on.
    h.request (2, KIND_PROCESS_DISCONNECT, 5555);
    // Exactly one datagram goes out, the disconnect frame, and the link stays in STATE_RUN.
    auto sent = h.sent();
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_TRUE (isDisconnectFrame (sent[0]));
    EXPECT_EQ (h.mc->getLinkStatus().state, STATE_RUN);
    EXPECT_EQ (h.platform.quitRequests, 0);

    // The last one: frame again, then the end.
    h.clearSent();
    h.request (1, KIND_PROCESS_DISCONNECT, 4321);
    sent = h.sent();
    ASSERT_FALSE (sent.empty());
    EXPECT_TRUE (isDisconnectFrame (sent[0]));
    // The last client's disconnect sends the frame again, then asks to quit once and leaves the
    // link idle.
    EXPECT_EQ (h.platform.quitRequests, 1);
    EXPECT_EQ (h.mc->getLinkStatus().state, STATE_IDLE);
}
