#pragma once
// Passwords (argon2id hashes) and login tokens (random, stored only as hashes).
#include "server/Db.h"
#include "server/Session.h"

#include <QString>

namespace server {

QString HashPassword(const QString& password);
bool VerifyPassword(const QString& hash, const QString& password);
// A fresh random text fit for a password or a token.
QString RandomSecret(int bytes = 24);
QString TokenHash(const QString& token);

// Creates or replaces a user with his companies.
void SetUser(DbConn& c, const QString& name, const QString& code, const QString& password, const QList<int>& companies);

// Checks the password; returns the new token, or an empty text when the login is refused.
QString Login(DbConn& c, const QString& user, const QString& password, int lifetimeHours, Session* session);
// The session a bearer token opens; raises RequestError 401 when the token is unknown or spent.
Session SessionOfToken(DbConn& c, const QString& token);
// The same by the token's hash; `expiresMs`, when given, receives the token's end (ms since the epoch).
Session SessionOfTokenHash(DbConn& c, const QString& tokenHash, qint64* expiresMs);

} // namespace server
