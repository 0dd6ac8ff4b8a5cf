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
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace server {

class HeadWatch {
public:
    using Clock = std::chrono::steady_clock;
    // budget: connections waiting at once (0: no budget); headTimeout: the head of a new connection.
    HeadWatch(int budget, std::chrono::milliseconds headTimeout);
    ~HeadWatch();
    HeadWatch(const HeadWatch&) = delete;
    HeadWatch& operator=(const HeadWatch&) = delete;

    // Before a connection from `address` is admitted: whether it may be, when the budget is full
    // after ending the longest-waiting connection.
    bool MakeRoom(const std::string& address);
    // A connection opened on `fd`: waiting for its head from now, for headTimeout.
    void Opened(const void* id, int fd, const std::string& address);
    // Its head is whole: no deadline while its request is read, worked and answered.
    void Working(const void* id);
    // Answered and kept alive: waiting for its next head from now, for `allowance`.
    void Waiting(const void* id, std::chrono::milliseconds allowance);
    // Closing: must come before its socket is closed, as `fd` is never touched after this.
    void Closed(const void* id);

    int WaitingNow() const;
    long long Ended() const; // connections ended for their deadline or for room, since the start

private:
    struct Entry {
        int fd = -1;
        std::string address;
        bool waiting = false;
        bool ended = false;
        Clock::time_point since, deadline;
    };
    // With m_mutex held:
    void End(Entry& e);
    void SetWaiting(Entry& e, bool waiting);
    void Run();

    const int m_budget;
    const std::chrono::milliseconds m_headTimeout;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::unordered_map<const void*, Entry> m_entries;
    std::unordered_map<std::string, int> m_waitingBy; // by address
    int m_waiting = 0;
    long long m_ended = 0;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace server
