#pragma once
// Passwords (argon2id hashes) and login tokens (random, stored only as hashes).
#include "server/Db.h"
#include "server/Session.h"

#include <QString>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace server {

QString HashPassword(const QString& password);
struct LoginChecks;
bool VerifyPassword(const QString& hash, const QString& password, const LoginChecks* checks = nullptr);
// A fresh random text fit for a password or a token.
QString RandomSecret(int bytes = 24);
QString TokenHash(const QString& token);

// Creates or replaces a user with his companies.
void SetUser(DbConn& c, const QString& name, const QString& code, const QString& password,
             const QList<int>& companies);

// Argon2id takes 64 MiB a hash: at most this many are computed at once (MORVIK_HASH_CONCURRENCY,
// default 4), the others wait; one that waits too long fails as "busy". The peak, for the tests.
int HashingLimit();
int HashingPeak();

// Failed logins slow down the next ones. Counted per user name and client address together, so
// that nobody can lock a user out from elsewhere: past 3 failures of a pair each one doubles its
// wait, up to five minutes. A name failing from many addresses (past 10) slows every address
// that has failed for it, but never one without failures: a client there that knows the
// password still logs in. An address past 20 failures, whatever the names, waits too. The login
// asks while it holds its place to hash (Login's `admit`), so parallel guesses meet the failures
// of the ones before them. Forgotten a quarter of an hour after the last failure; each table
// keeps its most recent entries, `capacity` at most, dropping one at a time; in the memory of
// each server.
class LoginLimiter {
public:
    explicit LoginLimiter(std::size_t capacity = 100000, std::function<qint64()> clockMs = {});
    // Seconds before `user` may try again from `address`; 0: now.
    int Wait(const QString& user, const std::string& address);
    void Failed(const QString& user, const std::string& address);
    void Succeeded(const QString& user, const std::string& address);
    // A failure of the address alone, for a name no user can have (longer than the column).
    void FailedAddress(const std::string& address);
    std::size_t Entries() const;

    struct Entry {
        int count = 0;
        qint64 lastMs = 0, untilMs = 0;
    };

private:
    // One kind of key, the least recently touched dropped first past the capacity.
    class Table {
    public:
        explicit Table(std::size_t capacity) : m_capacity(capacity) {}
        Entry* Find(const std::string& key);
        Entry& Touch(const std::string& key);
        void Erase(const std::string& key);
        std::size_t Size() const { return m_index.size(); }

    private:
        std::size_t m_capacity;
        std::list<std::pair<std::string, Entry>> m_order;
        std::unordered_map<std::string, std::list<std::pair<std::string, Entry>>::iterator> m_index;
    };
    qint64 Now() const;
    std::function<qint64()> m_clock;
    mutable std::mutex m_mutex;
    Table m_pairs, m_names, m_addresses;
};

// What a login limiter does while the login holds its place to hash: `admit` before the hash
// (it refuses by raising RequestError 429), `failed` after a wrong password, before the place
// goes to the next login.
struct LoginChecks {
    std::function<void()> admit, failed;
};
// Checks the password; returns the new token, or an empty text when the login is refused.
QString Login(DbConn& c, const QString& user, const QString& password, int lifetimeHours, Session* session,
              const LoginChecks* checks = nullptr);
// The login of a caller that holds the database itself (the embedded server): an active user's
// session without his password, which would keep nothing from a caller who can read the hashes
// and write the token table. Empty when the user is unknown or disabled.
QString LoginHoldingDatabase(DbConn& c, const QString& user, int lifetimeHours, Session* session);
// The session a bearer token opens; raises RequestError 401 when the token is unknown or spent.
Session SessionOfToken(DbConn& c, const QString& token);
// The same by the token's hash; `expiresMs`, when given, receives the token's end (ms since the epoch).
Session SessionOfTokenHash(DbConn& c, const QString& tokenHash, qint64* expiresMs);

// Account administration (plantillas user …, grant, revoke). Each checks its input, runs in one
// transaction, ends the sessions a change takes away and raises DbError with a Spanish message.
struct UserInfo {
    QString name, code;
    bool active = true;
    QList<int> companies;
};
void AddUser(DbConn& c, const QString& name, const QString& code, const QString& password,
             const QList<int>& companies);
void SetPassword(DbConn& c, const QString& name, const QString& password);
void SetActive(DbConn& c, const QString& name, bool active);
QList<UserInfo> ListUsers(DbConn& c);
void Grant(DbConn& c, const QString& name, int company);
void Revoke(DbConn& c, const QString& name, int company);

} // namespace server
