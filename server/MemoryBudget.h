#pragma once
// One budget for the memory requests hold at once: bodies as they arrive, the values of answers
// being built, the working memory of the statements clients send. Each request holds a charge
// against it, given back when the request ends; a request that cannot get its share fails alone
// (503) while the others go on. The sizes are the server's estimates of what it allocates, not
// the allocator's own figures. Knows nothing of HTTP: a front gives each request a charge and
// makes it the thread's current one while the request is worked on.
#include <QString>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <stdexcept>

namespace server {

class MemoryBudget {
public:
    explicit MemoryBudget(std::size_t bytes) : m_limit(bytes) {} // 0: no limit
    bool TryTake(std::size_t n);
    void Give(std::size_t n) { m_used.fetch_sub(n, std::memory_order_relaxed); }
    // Memory already held, counted whatever the limit: later requests find less room.
    void Add(std::size_t n) { m_used.fetch_add(n, std::memory_order_relaxed); }
    std::size_t Used() const { return m_used.load(std::memory_order_relaxed); }
    std::size_t Limit() const { return m_limit; }
    // What a charge takes from it at a time, so that the many small charges of one request
    // (each allocation of its statement) seldom touch the shared count.
    std::size_t Chunk() const {
        return m_limit ? std::clamp<std::size_t>(m_limit / 1024, 4096, 65536) : 65536;
    }

private:
    const std::size_t m_limit;
    std::atomic<std::size_t> m_used{0};
};

// What one request holds of the budget. Used by one thread at a time. It takes from the budget a
// chunk at a time and keeps what it gives back, up to two chunks, for its next charges.
class MemoryCharge {
public:
    explicit MemoryCharge(MemoryBudget* budget = nullptr) : m_budget(budget) {}
    ~MemoryCharge() { Reset(); }
    MemoryCharge(const MemoryCharge&) = delete;
    MemoryCharge& operator=(const MemoryCharge&) = delete;
    bool Take(std::size_t n); // false: the budget has no room for it
    void Hold(std::size_t n); // memory already held (an answer still going out), past the limit too
    void Give(std::size_t n);
    void Reset(); // gives back everything
    std::size_t Held() const { return m_held; }

private:
    MemoryBudget* m_budget;
    std::size_t m_held = 0;
    std::size_t m_spare = 0; // taken from the budget, not held
};

// The charge of the request the calling thread works on; nullptr when there is none (in-process
// calls, the server's own work).
MemoryCharge* CurrentCharge();

// Makes `charge` the thread's current one for its lifetime.
class ChargeScope {
public:
    explicit ChargeScope(MemoryCharge* charge);
    ~ChargeScope();
    ChargeScope(const ChargeScope&) = delete;
    ChargeScope& operator=(const ChargeScope&) = delete;

private:
    MemoryCharge* m_previous;
};

// A request past the budget: answered 503 with Message().
struct MemoryExhausted : std::runtime_error {
    MemoryExhausted() : std::runtime_error("memory budget") {}
    static QString Message();
};

// Charges the current request, if any; throws MemoryExhausted when the budget has no room.
void ChargeMemory(std::size_t n);

} // namespace server
