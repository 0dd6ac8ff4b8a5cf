#include "server/SessionCache.h"

#include "server/Auth.h"

#include <QDateTime>
#include <atomic>
#include <mutex>

namespace server {

namespace {
std::atomic<std::uint64_t> gGeneration{0};

RequestError Refused() {
    return RequestError{401, QStringLiteral("La sesión no es válida o venció; inicie sesión de nuevo")};
}
} // namespace

void AccountsChanged() {
    gGeneration.fetch_add(1, std::memory_order_acq_rel);
}

void SessionsChanged(DbConn& c) {
    AccountsChanged();
    if (c.Kind() != Backend::Postgres) return;
    try {
        c.ExecScript(QStringLiteral("NOTIFY ") + QLatin1String(kSessionChannel));
    } catch (const DbError&) {
        // The other servers' re-check interval still holds.
    }
}

Session SessionCache::Get(DbConn& c, const QString& token) {
    const std::string key = TokenHash(token).toStdString();
    const Clock::time_point now = Clock::now();
    const std::uint64_t generation = gGeneration.load(std::memory_order_acquire);
    {
        std::shared_lock lock(m_mutex);
        const auto it = m_entries.find(key);
        if (it != m_entries.end() && now - it->second.checked < m_recheck) {
            const Entry& e = it->second;
            if (e.forgotten) throw Refused();
            if (e.generation == generation && QDateTime::currentMSecsSinceEpoch() < e.expiresMs)
                return e.session;
        }
    }
    Entry fresh;
    fresh.checked = now;
    fresh.generation = generation;
    try {
        fresh.session = SessionOfTokenHash(c, QString::fromStdString(key), &fresh.expiresMs);
    } catch (const RequestError&) {
        std::unique_lock lock(m_mutex);
        m_entries.erase(key);
        throw;
    }
    std::unique_lock lock(m_mutex);
    auto it = m_entries.find(key);
    // A logout that came while the database was read wins over what was read.
    if (it != m_entries.end() && it->second.forgotten && it->second.checked >= now) throw Refused();
    if (it == m_entries.end() && m_entries.size() >= kMaxEntries) {
        std::erase_if(m_entries, [&](const auto& kv) { return now - kv.second.checked >= m_recheck; });
        if (m_entries.size() >= kMaxEntries) m_entries.clear();
    }
    m_entries.insert_or_assign(key, fresh);
    return fresh.session;
}

void SessionCache::Forget(const QString& token) {
    Entry gone;
    gone.forgotten = true;
    gone.checked = Clock::now();
    std::unique_lock lock(m_mutex);
    m_entries.insert_or_assign(TokenHash(token).toStdString(), gone);
}

} // namespace server
