#pragma once
// Passwords (argon2id hashes) and login tokens (random, stored only as hashes).
#include "server/Db.h"
#include "server/Session.h"

#include <QString>
#include <mutex>
#include <string>
#include <unordered_map>

namespace server {

QString HashPassword(const QString& password);
bool VerifyPassword(const QString& hash, const QString& password);
// A fresh random text fit for a password or a token.
QString RandomSecret(int bytes = 24);
QString TokenHash(const QString& token);

// Creates or replaces a user with his companies.
void SetUser(DbConn& c, const QString& name, const QString& code, const QString& password, const QList<int>& companies);

// Argon2id takes 64 MiB a hash: at most this many are computed at once (MORVIK_HASH_CONCURRENCY,
// default 4), the others wait; one that waits too long fails as "busy". The peak, for the tests.
int HashingLimit();
int HashingPeak();

// Failed logins slow down the next ones, per user name (known or not, so the answer tells nothing)
// and per client address: past a few failures each one doubles the wait, up to five minutes.
// Forgotten a quarter of an hour after the last failure; kept in the memory of each server.
class LoginLimiter {
public:
    // Seconds before `user` may try again from `address`; 0: now.
    int Wait(const QString& user, const std::string& address);
    void Failed(const QString& user, const std::string& address);
    void Succeeded(const QString& user);

private:
    struct Failures {
        int count = 0;
        qint64 lastMs = 0;
        qint64 untilMs = 0;
    };
    static void Count(std::unordered_map<std::string, Failures>& map, const std::string& key, int free, qint64 now);
    std::mutex m_mutex;
    std::unordered_map<std::string, Failures> m_users, m_addresses;
};

// Checks the password; returns the new token, or an empty text when the login is refused.
QString Login(DbConn& c, const QString& user, const QString& password, int lifetimeHours, Session* session);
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
void AddUser(DbConn& c, const QString& name, const QString& code, const QString& password, const QList<int>& companies);
void SetPassword(DbConn& c, const QString& name, const QString& password);
void SetActive(DbConn& c, const QString& name, bool active);
QList<UserInfo> ListUsers(DbConn& c);
void Grant(DbConn& c, const QString& name, int company);
void Revoke(DbConn& c, const QString& name, int company);

} // namespace server
