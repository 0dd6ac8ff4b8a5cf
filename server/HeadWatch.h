#pragma once
// Connections waiting for a request head (a new one, or one kept alive after its answer): each
// gets a deadline for the whole head, however slowly its bytes trickle, and together they have a
// budget of their own, so clients trickling headers cannot hold every connection. A new
// connection past the budget ends the one that has waited longest: a client that sends its
// request at once is served. While the budget is full, an address already holding its share of
// it (a sixteenth) is refused instead, so that trickling clients cannot churn the others out.
// Ending a connection is a shutdown of its socket, which the front
// sees as the client going away. Knows nothing of the HTTP library: the front reports each
// connection's steps.
// A connection's own steps (Working, Waiting) take no lock: they are marks on its entry that
// the sweep reads; only opening and closing one, and making room, do.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

namespace server {

class HeadWatch {
public:
    using Clock = std::chrono::steady_clock;
    struct Entry;
    // budget: connections waiting at once (0: no budget); headTimeout: the head of a new connection.
    HeadWatch(int budget, std::chrono::milliseconds headTimeout);
    ~HeadWatch();
    HeadWatch(const HeadWatch&) = delete;
    HeadWatch& operator=(const HeadWatch&) = delete;

    // Before a connection from `address` is admitted: whether it may be, when the budget is full
    // after ending the longest-waiting connection.
    bool MakeRoom(const std::string& address);
    // A connection opened on `fd`: waiting for its head from now, for headTimeout. The entry is
    // the connection's until Closed; its steps below come from one thread at a time.
    Entry* Opened(int fd, const std::string& address);
    // Its head is whole: no deadline while its request is read, worked and answered.
    void Working(Entry* e);
    // Answered and kept alive: waiting for its next head from now, for `allowance`.
    void Waiting(Entry* e, std::chrono::milliseconds allowance);
    // Closing: must come before its socket is closed, as `fd` is never touched after this.
    void Closed(Entry* e);

    int WaitingNow() const;
    long long Ended() const; // connections ended for their deadline or for room, since the start

    struct Entry {
        int fd = -1;
        unsigned counter = 0;
        std::string address;
        // The deadline while waiting (clock ticks, > 0), 0 while working, kEnded once ended.
        std::atomic<std::int64_t> deadline{0};
        std::atomic<std::int64_t> since{0};
    };

private:
    static constexpr std::int64_t kEnded = -1;
    // With m_mutex held: ends `e` if it still waits with the deadline `seen`.
    bool End(Entry& e, std::int64_t seen);
    void Count(const Entry* e, int d);
    void Run();

    const int m_budget;
    const std::chrono::milliseconds m_headTimeout;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::unordered_set<Entry*> m_entries;
    // Connections waiting, counted apart by descriptor so that threads serving different
    // connections do not share one counter.
    static constexpr unsigned kCounters = 16;
    struct alignas(64) Counter {
        std::atomic<int> n{0};
    };
    Counter m_waiting[kCounters];
    std::atomic<long long> m_ended{0};
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace server
