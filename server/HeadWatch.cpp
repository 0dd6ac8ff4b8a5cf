#include "server/HeadWatch.h"

#include <sys/socket.h>

#include <algorithm>

namespace server {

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
}

void HeadWatch::SetWaiting(Entry& e, bool waiting) {
    if (e.waiting == waiting) return;
    e.waiting = waiting;
    const int d = waiting ? 1 : -1;
    m_waiting += d;
    auto it = m_waitingBy.try_emplace(e.address, 0).first;
    if ((it->second += d) <= 0) m_waitingBy.erase(it);
}

void HeadWatch::End(Entry& e) {
    // The connection's own thread wakes on its socket, sees the client gone and closes it; the
    // descriptor stays open until Closed, so it cannot be another connection's meanwhile.
    ::shutdown(e.fd, SHUT_RDWR);
    SetWaiting(e, false);
    e.ended = true;
    ++m_ended;
}

bool HeadWatch::MakeRoom(const std::string& address) {
    if (m_budget <= 0) return true;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_waiting < m_budget) return true;
    const auto mine = m_waitingBy.find(address);
    if (mine != m_waitingBy.end() && mine->second >= std::max(1, m_budget / 16)) return false;
    Entry* oldest = nullptr;
    for (auto& [id, e] : m_entries)
        if (e.waiting && (!oldest || e.since < oldest->since)) oldest = &e;
    if (oldest) End(*oldest);
    return true;
}

void HeadWatch::Opened(const void* id, int fd, const std::string& address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry& e = m_entries[id];
    SetWaiting(e, false); // an entry left by a connection at the same address, never closed
    e = Entry{};
    e.fd = fd;
    e.address = address;
    SetWaiting(e, true);
    e.since = Clock::now();
    e.deadline = e.since + m_headTimeout;
}

void HeadWatch::Working(const void* id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_entries.find(id);
    if (it != m_entries.end()) SetWaiting(it->second, false);
}

void HeadWatch::Waiting(const void* id, std::chrono::milliseconds allowance) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_entries.find(id);
    if (it == m_entries.end() || it->second.ended) return;
    Entry& e = it->second;
    SetWaiting(e, true);
    e.since = Clock::now();
    e.deadline = e.since + allowance;
}

void HeadWatch::Closed(const void* id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_entries.find(id);
    if (it == m_entries.end()) return;
    SetWaiting(it->second, false);
    m_entries.erase(it);
}

int HeadWatch::WaitingNow() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting;
}

long long HeadWatch::Ended() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ended;
}

void HeadWatch::Run() {
    // A sweep a few times a second: a deadline of seconds needs no finer clock, and a thousand
    // entries are a few microseconds.
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        m_wake.wait_for(lock, std::chrono::milliseconds(100));
        const Clock::time_point now = Clock::now();
        for (auto& [id, e] : m_entries)
            if (e.waiting && e.deadline <= now) End(e);
    }
}

} // namespace server
