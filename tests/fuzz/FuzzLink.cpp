#include "fuzz/FuzzLink.h"

#include <cstring>
#include <map>

namespace lyrlink::fuzz
{

std::vector<uint8_t> InputReader::bytes (size_t size)
{
    const size_t n = std::min (size, remaining());
    std::vector<uint8_t> out (m_data + m_pos, m_data + m_pos + n);
    m_pos += n;
    return out;
}

size_t InputReader::read (uint8_t* out, size_t size) noexcept
{
    const size_t n = std::min (size, remaining());
    if (n > 0)
        std::memcpy (out, m_data + m_pos, n);
    m_pos += n;
    return n;
}

StartFlags StartFlags::of (uint8_t b) noexcept
{
    // The common start (connected, running, permitted) is the one with all flag bits clear, so
    // that mutations of the other bits explore the rest.
    return { (b & 1) == 0, (b & 2) != 0, (b & 4) == 0, (b >> 3) & 3 };
}

namespace
{
test::ReplayableRandom g_random;

/** A client pipe with no reader thread: the targets hand the pipe's frames to messageAnalize
    themselves, and a thread per connection would cost more than the rest of an input. Everything
    else is the fake pipe's. */
class ReaderlessPipe final : public PipeEndpoint
{
public:
    explicit ReaderlessPipe (std::shared_ptr<test::FakePipeHub> hub) : m_pipe (std::move (hub)) {}
    bool create (const std::string& name) override { return m_pipe.create (name); }
    int read (uint8_t*, size_t) override { return -1; }
    bool isReadable() const override { return false; }
    bool write (const uint8_t* data, size_t size, int connectWaitMs, int writeTimeoutMs) override
    {
        return m_pipe.write (data, size, connectWaitMs, writeTimeoutMs);
    }
    void close() override { m_pipe.close(); }

private:
    test::FakePipeEndpoint m_pipe;
};
} // namespace

test::LinkHarness& harness()
{
    // Never destroyed: the process ends while it is still in use, and it stays reachable.
    static test::LinkHarness* made = [] {
        auto* h = new test::LinkHarness ([] (test::FakePlatform& p) {
            p.rows.addWiredInterface (2, kWiredIp, kNetmask, { 0x00, 0x11, 0x22, 0x33, 0x44, 0x55 });
            p.rows.addWirelessInterface (3, kWirelessIp, kNetmask, { 0x00, 0x11, 0x22, 0x33, 0x44, 0x66 }, "fuzz",
                                         { 0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE });
        });
        h->platform.randomSource = &g_random;
        // What the manager sends and writes is not looked at: not keeping it saves two
        // allocations a frame.
        h->platform.udp->keepsSent = false;
        h->platform.pipes->keepsWritten = false;
        h->mc->getLog().setWritesFile (false);
        // Lines are checked as they are written rather than kept: whatever the network sent, a
        // line is printable ASCII of at most kMaxLogMessage characters.
        h->mc->getLog().setObserver ([] (const std::string& line) {
            require (line.size() <= kMaxLogMessage);
            for (const char c : line)
                require (c >= 0x20 && c < 0x7f);
        });
        // The master pipe keeps its reader; the client pipes made from here on have none.
        h->platform.makePipeEndpoint = [hub = h->platform.pipes] { return std::make_unique<ReaderlessPipe> (hub); };
        return h;
    }();
    return *made;
}

namespace
{
void forgetRecords()
{
    auto& h = harness();
    h.clearSent();
    h.clearPipeMessages();
    h.clearLog();
    h.scheduler.clearEvents();
}

void resetManager (const StartFlags& flags)
{
    harness().mc->resetForTests (flags.processConnected, flags.suspended, flags.linkPermitted);
    forgetRecords();
}
} // namespace

void finishInput() { resetManager (StartFlags::of (0)); }

int startInput (const StartFlags& flags, bool withClient)
{
    auto& h = harness();
    resetManager (flags);
    // The client's connection: ProcessConnect on the master pipe, LinkPermit on its own pipe.
    const auto connectTheClient = [&h] { h.connectClient (kClientPid); };

    // The way to a start (the link-up to a phase, then the client's connection) is the same for
    // every input with the same flags and costs more than most inputs: it is taken once per start
    // and saved, and later inputs begin from the saved link, which goes on exactly as the link it
    // was saved from. Only the client's connection is made again (the saved link then overwrites
    // whatever making it changed).
    static std::map<uint8_t, test::LinkHarness::SavedLink> saved;
    const uint8_t key = static_cast<uint8_t> (flags.key() | (withClient ? 0x80 : 0));
    if (const auto it = saved.find (key); it != saved.end())
    {
        if (withClient)
            connectTheClient();
        h.restoreLink (it->second);
    }
    else
    {
        g_random.setState (1);
        if (flags.phase != 0)
        {
            const Ipv4 peer = makeIpv4 (192, 168, 1, 3);
            h.receive (peer, test::FrameBuilder::configNotify (3, 1, peer, { 0xAA, 0, 0, 0, 0, 3 }));
            static constexpr uint8_t kPhaseStates[] = { STATE_IDLE, STATE_DISCOVERY, STATE_IDUSE, STATE_RUN };
            for (int i = 0; i < 64 && h.mc->getLinkStatus().state != kPhaseStates[flags.phase]; ++i)
                if (! h.scheduler.fireNext())
                    break;
        }
        if (withClient)
            connectTheClient();
        saved.emplace (key, h.saveLink());
    }
    forgetRecords();
    return withClient ? IpcList::kFirstClientIndex : 0;
}

void checkInvariants()
{
    const auto status = harness().mc->getLinkStatus();
    const auto state = status.state;
    require (state == STATE_IDLE || state == STATE_DISCOVERY || state == STATE_IDWAIT || state == STATE_IDUSE ||
             state == STATE_RUN);
    // A running link holds an id that a device may have.
    require (state != STATE_RUN || isDeviceId (status.id));
}

} // namespace lyrlink::fuzz
