#include "server/HeadWatch.h"

#include <sys/socket.h>

#include <algorithm>

namespace server {

namespace {
std::int64_t Ticks(HeadWatch::Clock::time_point t) {
    // Never 0 nor negative, which mark a connection working or ended.
    return std::max<std::int64_t>(1, t.time_since_epoch().count());
}
} // namespace

HeadWatch::HeadWatch(int budget, std::chrono::milliseconds headTimeout)
    : m_budget(budget), m_headTimeout(headTimeout) {
    m_thread = std::thread([this] { Run(); });
}

HeadWatch::~HeadWatch() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
    for (Entry* e : m_entries)
        delete e;
}

bool HeadWatch::End(Entry& e, std::int64_t seen) {
    // Lost to its own thread reporting a step: it is served, or waits anew, and is not ended.
    if (seen > 0 && e.deadline.compare_exchange_strong(seen, kEnded, std::memory_order_acq_rel)) {
        // The connection's own thread wakes on its socket, sees the client gone and closes it;
        // the descriptor stays open until Closed, so it cannot be another connection's.
        ::shutdown(e.fd, SHUT_RDWR);
        Count(&e, -1);
        m_ended.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    return false;
}

bool HeadWatch::MakeRoom(const std::string& address) {
    if (m_budget <= 0) return true;
    if (WaitingNow() < m_budget) return true;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int attempt = 0; attempt < 4 && WaitingNow() >= m_budget; ++attempt) {
        int mine = 0;
        Entry* oldest = nullptr;
        std::int64_t oldestSince = 0, oldestDeadline = 0;
        for (Entry* e : m_entries) {
            const std::int64_t d = e->deadline.load(std::memory_order_relaxed);
            if (d <= 0) continue;
            if (e->address == address) ++mine;
            const std::int64_t since = e->since.load(std::memory_order_relaxed);
            if (!oldest || since < oldestSince) oldest = e, oldestSince = since, oldestDeadline = d;
        }
        if (mine >= std::max(1, m_budget / 16)) return false;
        if (!oldest || End(*oldest, oldestDeadline)) break;
    }
    return true;
}

HeadWatch::Entry* HeadWatch::Opened(int fd, const std::string& address) {
    auto* e = new Entry;
    e->fd = fd;
    e->counter = unsigned(fd) % kCounters;
    e->address = address;
    const Clock::time_point now = Clock::now();
    e->since.store(Ticks(now), std::memory_order_relaxed);
    e->deadline.store(Ticks(now + m_headTimeout), std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.insert(e);
    Count(e, 1);
    return e;
}

void HeadWatch::Working(Entry* e) {
    std::int64_t d = e->deadline.load(std::memory_order_relaxed);
    while (d > 0)
        if (e->deadline.compare_exchange_weak(d, 0, std::memory_order_acq_rel)) {
            Count(e, -1);
            return;
        }
}

void HeadWatch::Waiting(Entry* e, std::chrono::milliseconds allowance) {
    const Clock::time_point now = Clock::now();
    e->since.store(Ticks(now), std::memory_order_relaxed);
    const std::int64_t deadline = Ticks(now + allowance);
    std::int64_t d = e->deadline.load(std::memory_order_relaxed);
    while (d != kEnded)
        if (e->deadline.compare_exchange_weak(d, deadline, std::memory_order_acq_rel)) {
            if (d == 0) Count(e, 1);
            return;
        }
}

void HeadWatch::Closed(Entry* e) {
    if (!e) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (e->deadline.exchange(kEnded, std::memory_order_acq_rel) > 0) Count(e, -1);
    m_entries.erase(e);
    delete e;
}

int HeadWatch::WaitingNow() const {
    int n = 0;
    for (const Counter& c : m_waiting)
        n += c.n.load(std::memory_order_relaxed);
    return n;
}

void HeadWatch::Count(const Entry* e, int d) {
    m_waiting[e->counter].n.fetch_add(d, std::memory_order_relaxed);
}

long long HeadWatch::Ended() const {
    return m_ended.load(std::memory_order_relaxed);
}

void HeadWatch::Run() {
    // A sweep a few times a second: a deadline of seconds needs no finer clock, and a thousand
    // entries are a few microseconds.
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        m_wake.wait_for(lock, std::chrono::milliseconds(100));
        const std::int64_t now = Ticks(Clock::now());
        for (Entry* e : m_entries) {
            const std::int64_t d = e->deadline.load(std::memory_order_relaxed);
            if (d > 0 && d <= now) End(*e, d);
        }
    }
}

} // namespace server
