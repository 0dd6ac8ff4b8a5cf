#pragma once
// Sessions kept in memory by token hash, so a request does not ask the database for its own.
// An entry is trusted for `recheckMs` and then read again: a logout, a disabled user or a revoked
// grant made through another server on the same database holds here within that time, or at once
// on PostgreSQL when its announcement is heard (SessionListener). What this process does itself
// holds at once: a logout here forgets its token, and an account change made through the server's
// own functions (SessionsChanged) makes every cache read its sessions again.
#include "server/Db.h"
#include "server/Session.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

namespace server {

class SessionCache {
public:
    explicit SessionCache(int recheckMs = 2000) : m_recheck(std::chrono::milliseconds(recheckMs)) {}
    // The session of a token; raises RequestError 401 when it is unknown, spent or its user disabled.
    Session Get(DbConn& c, const QString& token);
    // A token logged out here: refused from now on, even by a request already reading it.
    void Forget(const QString& token);

    // An entry at most; past it the ones due are dropped, or all when none is.
    static constexpr std::size_t kMaxEntries = 100000;

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        Session session;
        qint64 expiresMs = 0; // the token's own end, wall clock
        Clock::time_point checked;
        std::uint64_t generation = 0;
        bool forgotten = false;
    };
    std::chrono::milliseconds m_recheck;
    std::shared_mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries; // by token hash
};

// Users, passwords or grants changed in this process: every session cache reads its sessions again.
void AccountsChanged();

// The PostgreSQL channel on which a change of sessions is announced to every server.
inline constexpr const char* kSessionChannel = "morvik_sesiones";
// Sessions changed through `c` (a logout, an account change), after its transaction: every cache
// of this process reads its sessions again, and on PostgreSQL every server listening too.
void SessionsChanged(DbConn& c);

// Makes the session caches of this process read their sessions again whenever another process on
// the same PostgreSQL announces a change; stops when destroyed. Nothing on SQLite (one process).
class SessionListener {
public:
    virtual ~SessionListener() = default;
    virtual bool Listening() const = 0; // connected now, and every change from now on is heard
};
std::unique_ptr<SessionListener> ListenForSessionChanges(const QString& target);

} // namespace server
