/*
 * Runs a manager's timers on a virtual clock: each LyrLinkSysMgrTimer reports its creation,
 * starts, stops and destruction here, and the scheduler keeps one due time, period and start
 * sequence per running timer in a flat list. advance and fireNext pick the earliest due timer
 * (lowest sequence on a tie), move the clock to it and call its fire outside the lock, so the job
 * may start or stop timers. A timer the job left alone is then rescheduled one period on. save and
 * restore copy the clock, the sequence counter and the running entries, so a test can return to an
 * earlier point.
 */
#include "support/VirtualScheduler.h"

#include <algorithm>

namespace lyrlink::test
{

VirtualScheduler::VirtualScheduler() = default;

VirtualScheduler::~VirtualScheduler() = default;

// Linear search; the pointer it returns is only valid until m_timers next grows or shrinks.
// Callers already hold m_lock.
VirtualScheduler::Running* VirtualScheduler::find (LyrLinkSysMgrTimer* timer)
{
    for (auto& r : m_timers)
        if (r.timer == timer)
            return &r;
    return nullptr;
}

// Moves the last entry into the removed slot and pops, so the list's order is not kept; fireNext
// does not depend on it.
bool VirtualScheduler::erase (LyrLinkSysMgrTimer* timer)
{
    auto* r = find (timer);
    if (r == nullptr)
        return false;
    *r = m_timers.back();
    m_timers.pop_back();
    return true;
}

int64_t VirtualScheduler::now() const
{
    const std::lock_guard<std::recursive_mutex> g (m_lock);
    return m_now;
}

bool VirtualScheduler::fireNext()
{
    LyrLinkSysMgrTimer* timer = nullptr;
    uint64_t sequence = 0;
    {
        const std::lock_guard<std::recursive_mutex> g (m_lock);
        const Entry* best = nullptr;
        for (auto& r : m_timers)
            if (best == nullptr || r.entry.due < best->due ||
                (r.entry.due == best->due && r.entry.sequence < best->sequence))
            {
                best = &r.entry;
                timer = r.timer;
            }
        if (best == nullptr)
            return false;
        // std::max keeps the clock from going back when a job was due before the current time,
        // e.g. one left overdue by restore.
        m_now = std::max (m_now, best->due);
        sequence = best->sequence;
        m_firings.push_back ({ m_now, timer->getTimerId() });
    }

    // The lock is released first, so a job that starts or stops timers does not hold the lock
    // across its own callbacks.
    timer->fire();

    // A job that left its timer running (not stopped, not restarted) fires again one period later,
    // as a juce::Timer does.
    const std::lock_guard<std::recursive_mutex> g (m_lock);
    auto* r = find (timer);
    // A stop removes the entry and a restart gives it a new sequence, so an unchanged sequence
    // means the job left the timer running. Example: period 100, due 100, fires at 100, next due
    // 200.
    if (r != nullptr && r->entry.sequence == sequence)
    {
        r->entry.due += r->entry.period;
        r->entry.sequence = ++m_sequence;
    }
    return true;
}

void VirtualScheduler::advance (int64_t ms)
{
    // The target is fixed before firing, so jobs started during the walk fire only if due by it.
    // Example: from 0 with a 100 ms timer, advance (250) fires at 100 and 200, then sets now to
    // 250.
    const int64_t target = now() + ms;
    for (;;)
    {
        bool due = false;
        {
            const std::lock_guard<std::recursive_mutex> g (m_lock);
            for (auto& r : m_timers)
                due = due || r.entry.due <= target;
        }
        if (! due)
            break;
        fireNext();
    }
    const std::lock_guard<std::recursive_mutex> g (m_lock);
    m_now = target;
}

std::map<uint32_t, int> VirtualScheduler::running() const
{
    const std::lock_guard<std::recursive_mutex> g (m_lock);
    std::map<uint32_t, int> result;
    for (auto& r : m_timers)
        result[r.timer->getTimerId()] = r.entry.period;
    return result;
}

int VirtualScheduler::periodOf (uint32_t id) const
{
    // Goes through running(), which takes the lock and copies the whole map, so no lock is needed
    // here.
    const auto r = running();
    const auto it = r.find (id);
    return it == r.end() ? 0 : it->second;
}

int64_t VirtualScheduler::dueOf (uint32_t id) const
{
    const std::lock_guard<std::recursive_mutex> g (m_lock);
    for (auto& r : m_timers)
        if (r.timer->getTimerId() == id)
            return r.entry.due;
    return -1;
}

std::vector<VirtualScheduler::Event> VirtualScheduler::events() const
{
    const std::lock_guard<std::recursive_mutex> g (m_lock);
    return m_events;
}

std::vector<VirtualScheduler::Firing> VirtualScheduler::firings() const
{
    const std::lock_guard<std::recursive_mutex> g (m_lock);
    return m_firings;
}

void VirtualScheduler::clearEvents()
{
    const std::lock_guard<std::recursive_mutex> g (m_lock);
    m_events.clear();
    m_firings.clear();
}

VirtualScheduler::Snapshot VirtualScheduler::save() const
{
    const std::lock_guard<std::recursive_mutex> g (m_lock);
    Snapshot s;
    s.now = m_now;
    s.sequence = m_sequence;
    s.timers.reserve (m_timers.size());
    for (const auto& r : m_timers)
        s.timers.push_back ({ r.timer, r.entry.due, r.entry.period, r.entry.sequence });
    return s;
}

void VirtualScheduler::restore (const Snapshot& snapshot)
{
    const std::lock_guard<std::recursive_mutex> g (m_lock);
    auto isSaved = [&snapshot] (LyrLinkSysMgrTimer* timer) {
        for (const auto& t : snapshot.timers)
            if (t.timer == timer)
                return true;
        return false;
    };
    // Stopping takes the timer out of m_timers (the lock is re-entrant), so walk from the back.
    for (size_t i = m_timers.size(); i-- > 0;)
        if (i < m_timers.size() && ! isSaved (m_timers[i].timer))
            m_timers[i].timer->stopTimer();
    m_now = snapshot.now;
    for (const auto& t : snapshot.timers)
    {
        t.timer->startTimer (t.period);
        // startTimer set a fresh due time and sequence through timerStarted; this overwrites them
        // with the saved ones.
        find (t.timer)->entry = { t.due, t.period, t.sequence };
    }
    // Set after the restarts, because each timerStarted call increments m_sequence.
    m_sequence = snapshot.sequence;
}

std::vector<uint32_t> VirtualScheduler::createdIds() const
{
    const std::lock_guard<std::recursive_mutex> g (m_lock);
    return m_created;
}

std::vector<uint32_t> VirtualScheduler::destroyedIds() const
{
    const std::lock_guard<std::recursive_mutex> g (m_lock);
    return m_destroyed;
}

std::vector<uint32_t> VirtualScheduler::destroyedWhileRunning() const
{
    const std::lock_guard<std::recursive_mutex> g (m_lock);
    return m_destroyedWhileRunning;
}

void VirtualScheduler::timerCreated (LyrLinkSysMgrTimer& timer)
{
    const std::lock_guard<std::recursive_mutex> g (m_lock);
    m_created.push_back (timer.getTimerId());
}

void VirtualScheduler::timerStarted (LyrLinkSysMgrTimer& timer, int periodMs)
{
    const std::lock_guard<std::recursive_mutex> g (m_lock);
    const int period = std::max (1, periodMs); // JUCE runs a 0 ms timer at 1 ms
    // A restart replaces the entry in place and takes a new sequence, so its due time counts from
    // now.
    const Entry entry { m_now + period, period, ++m_sequence };
    if (auto* r = find (&timer))
        r->entry = entry;
    else
        m_timers.push_back ({ &timer, entry });
    m_events.push_back ({ m_now, timer.getTimerId(), true, periodMs });
}

void VirtualScheduler::timerStopped (LyrLinkSysMgrTimer& timer)
{
    const std::lock_guard<std::recursive_mutex> g (m_lock);
    if (erase (&timer))
        m_events.push_back ({ m_now, timer.getTimerId(), false, 0 });
}

void VirtualScheduler::timerDestroyed (LyrLinkSysMgrTimer& timer)
{
    const std::lock_guard<std::recursive_mutex> g (m_lock);
    m_destroyed.push_back (timer.getTimerId());
    // Removing the entry keeps fireNext from calling a destroyed timer.
    if (erase (&timer))
        m_destroyedWhileRunning.push_back (timer.getTimerId());
}

} // namespace lyrlink::test
