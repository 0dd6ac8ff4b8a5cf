#pragma once
// The server's one entry: a request (path, bearer token, session company, JSON body) in, a
// status and a JSON body out. The HTTP front and the in-process connection both call it.
#include "server/Auth.h"
#include "server/Db.h"
#include "server/Providers.h"
#include "server/SessionCache.h"
#include "wire/Codec.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace server {

struct Request {
    std::string path;          // "/v1/login", "/v1/providers/NAME/open"...
    std::string authorization; // "Bearer TOKEN"
    std::string company;       // the session company, decimal; empty: the user's first one
    std::string body;
    std::string peer = {}; // the client's address, for the login limiter; empty in-process
};

struct Response {
    int status = 200;
    std::string body;
};

struct DispatcherOptions {
    ClientLimits limits;
    wire::JsonLimits json{64, 1000000}; // nesting and elements of a request body
    LayoutLimits layouts;
    int tokenLifetimeHours = 12;
    // How long a session read from the database is trusted before it is read again; what
    // another server changes (logout, disabled user, revoked grant) holds here within it.
    int sessionRecheckMs = 2000;
    // The caller opened the database itself (the embedded server): a login names an active user
    // and needs no password. Never for a server others reach.
    bool callerHoldsDatabase = false;
};

class Dispatcher {
public:
    explicit Dispatcher(Db& db, DispatcherOptions options = {});
    Response Handle(const Request& request) const;
    // Whether the request's session and company hold, before its body is read: status 200, or the
    // error answer Handle would give.
    Response Authorize(const Request& request) const;
    Db& Database() const { return m_db; }

private:
    Db& m_db;
    DispatcherOptions m_options;
    mutable SessionCache m_sessions;
    mutable LoginLimiter m_logins;
    // SQLite has one writer at a time, and each commit waits for the disk: writers of this server
    // queue here instead of polling the file's lock with growing sleeps, and the applies waiting
    // together are committed together, each in a savepoint of its own (ApplySqlite).
    struct QueuedApply;
    wire::ApplyResult ApplySqlite(DbConn& c, const Session& s, const ProviderDef& p,
                                  const wire::ApplyRequest& req) const;
    void ApplyTogether(DbConn& c, const std::vector<QueuedApply*>& batch) const;
    mutable std::mutex m_sqliteWriters;
    mutable std::mutex m_applyMutex;
    mutable std::condition_variable m_applyDone;
    mutable std::deque<QueuedApply*> m_applyQueue;
    mutable bool m_applyLeader = false;
};

} // namespace server
