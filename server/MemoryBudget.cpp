/*
 * Counts memory estimates against one shared atomic total. ChargeMemory draws on the charge a
 * ChargeScope put in the thread-local pointer, and that charge turns to the total only when its
 * spare runs short. Under a budget, held plus spare is what the charge owes it.
 */
#include "server/MemoryBudget.h"

#include <algorithm>

namespace server {

namespace {
thread_local MemoryCharge* t_current = nullptr;
}

bool MemoryBudget::TryTake(std::size_t n) {
    if (m_limit == 0) {
        m_used.fetch_add(n, std::memory_order_relaxed);
        return true;
    }
    std::size_t used = m_used.load(std::memory_order_relaxed);
    do {
        // Testing n first keeps m_limit - n from wrapping; a failed exchange reloads used, so the
        // room is checked again.
        if (n > m_limit || used > m_limit - n) return false;
    } while (!m_used.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
    return true;
}

bool MemoryCharge::Take(std::size_t n) {
    if (m_budget && n > m_spare) {
        const std::size_t need = n - m_spare;
        // With a 65536-byte chunk and no spare, taking 100 leaves 65436 spare; near the limit the
        // bare need is tried next.
        const std::size_t more = std::max(need, m_budget->Chunk());
        if (m_budget->TryTake(more))
            m_spare += more;
        else if (more != need && m_budget->TryTake(need))
            m_spare += need;
        else
            return false;
    }
    if (m_budget) m_spare -= n;
    m_held += n;
    return true;
}

void MemoryCharge::Hold(std::size_t n) {
    if (m_budget) m_budget->Add(n);
    m_held += n;
}

void MemoryCharge::Give(std::size_t n) {
    // Cut to what is held, so m_held cannot wrap.
    n = std::min(n, m_held);
    m_held -= n;
    if (!m_budget) return;
    m_spare += n;
    const std::size_t keep = 2 * m_budget->Chunk();
    if (m_spare > keep) {
        m_budget->Give(m_spare - keep);
        m_spare = keep;
    }
}

void MemoryCharge::Reset() {
    if (m_budget && m_held + m_spare > 0) m_budget->Give(m_held + m_spare);
    m_held = m_spare = 0;
}

MemoryCharge* CurrentCharge() {
    return t_current;
}

ChargeScope::ChargeScope(MemoryCharge* charge) : m_previous(t_current) {
    t_current = charge;
}
ChargeScope::~ChargeScope() {
    // Scopes may nest, ending in reverse order.
    t_current = m_previous;
}

QString MemoryExhausted::Message() {
    return QStringLiteral(
        "El servidor no tiene memoria libre para esta petición en este momento; intente de nuevo");
}

void ChargeMemory(std::size_t n) {
    if (MemoryCharge* c = t_current; c && !c->Take(n)) throw MemoryExhausted();
}

} // namespace server
