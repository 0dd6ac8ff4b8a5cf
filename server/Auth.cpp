#include "server/Auth.h"

#include "server/SessionCache.h"
#include "wire/Codec.h"

#include <sodium.h>

#include <QDateTime>
#include <algorithm>
#include <condition_variable>
#include <stdexcept>

namespace server {

namespace {
void InitSodium() {
    static const bool ok = sodium_init() >= 0;
    if (!ok) throw std::runtime_error("libsodium no se pudo iniciar");
}

QString ToHex(const unsigned char* p, size_t n) {
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(p), qsizetype(n)).toHex());
}

Session LoadSession(DbConn& c, const QString& user, const QString& code) {
    Session s;
    s.user = user;
    s.userCode = code;
    const QueryResult r =
        c.Query(QStringLiteral("SELECT COD_EMPR FROM SG_USEMP WHERE NOM_USUA = :U ORDER BY COD_EMPR"),
                {{QStringLiteral("U"), wire::FieldType::ftString, user}});
    for (const QVariantList& row : r.rows)
        s.companies.append(row[0].toInt());
    s.company = s.companies.isEmpty() ? 0 : s.companies.first();
    return s;
}

// A fresh token for a user whose login holds.
QString StartSession(DbConn& c, const QString& user, const QString& userCode, int lifetimeHours,
                     Session* session);
} // namespace

namespace {
struct HashGate {
    HashGate() {
        const int v = qEnvironmentVariableIntValue("MORVIK_HASH_CONCURRENCY");
        limit = free = v > 0 ? std::min(v, 64) : 4;
    }
    int limit = 4, free = 4, busy = 0, peak = 0;
    std::mutex mutex;
    std::condition_variable cv;
};
HashGate& Gate() {
    static HashGate g;
    return g;
}
// Holds one of the hashing places while it lives.
struct HashPlace {
    HashPlace() {
        HashGate& g = Gate();
        std::unique_lock<std::mutex> lock(g.mutex);
        if (!g.cv.wait_for(lock, std::chrono::seconds(30), [&] { return g.free > 0; }))
            throw DbError(DbError::Busy, QStringLiteral("El servidor está ocupado; intente de nuevo"));
        --g.free;
        g.peak = std::max(g.peak, ++g.busy);
    }
    ~HashPlace() {
        HashGate& g = Gate();
        {
            std::lock_guard<std::mutex> lock(g.mutex);
            ++g.free;
            --g.busy;
        }
        g.cv.notify_one();
    }
    HashPlace(const HashPlace&) = delete;
    HashPlace& operator=(const HashPlace&) = delete;
};
} // namespace

int HashingLimit() {
    return Gate().limit;
}
int HashingPeak() {
    std::lock_guard<std::mutex> lock(Gate().mutex);
    return Gate().peak;
}

namespace {

constexpr qint64 kForgetMs = 15 * 60 * 1000;
constexpr int kFreePerPair = 3, kFreePerName = 10, kFreePerAddress = 20;

std::string NameKey(const QString& user) {
    return user.toLower().toStdString();
}
// The NUL cannot be in an address or a name: the pair's key is never another pair's.
std::string PairKey(const QString& user, const std::string& address) {
    return NameKey(user) + '\0' + address;
}

int Fresh(const LoginLimiter::Entry* e, qint64 now) {
    return e && now - e->lastMs <= kForgetMs ? e->count : 0;
}

// Seconds an entry holds a new attempt back.
int Blocked(const LoginLimiter::Entry* e, qint64 now) {
    return e && e->untilMs > now ? int((e->untilMs - now + 999) / 1000) : 0;
}

void Count(LoginLimiter::Entry& e, int free, qint64 now) {
    if (now - e.lastMs > kForgetMs) e.count = 0;
    e.lastMs = now;
    if (++e.count > free)
        e.untilMs = std::min(now + 1000 * (qint64(1) << std::min(e.count - free - 1, 8)), now + 300 * 1000);
}

} // namespace

LoginLimiter::Entry* LoginLimiter::Table::Find(const std::string& key) {
    auto it = m_index.find(key);
    return it == m_index.end() ? nullptr : &it->second->second;
}

LoginLimiter::Entry& LoginLimiter::Table::Touch(const std::string& key) {
    auto it = m_index.find(key);
    if (it != m_index.end()) {
        m_order.splice(m_order.end(), m_order, it->second);
        return it->second->second;
    }
    // Full: the entry touched longest ago goes, one at a time, never the whole table.
    while (m_index.size() >= m_capacity && !m_order.empty()) {
        m_index.erase(m_order.front().first);
        m_order.pop_front();
    }
    m_order.emplace_back(key, Entry{});
    m_index.emplace(key, std::prev(m_order.end()));
    return m_order.back().second;
}

void LoginLimiter::Table::Erase(const std::string& key) {
    auto it = m_index.find(key);
    if (it == m_index.end()) return;
    m_order.erase(it->second);
    m_index.erase(it);
}

LoginLimiter::LoginLimiter(std::size_t capacity, std::function<qint64()> clockMs)
    : m_clock(std::move(clockMs)), m_pairs(capacity), m_names(capacity), m_addresses(capacity) {}

qint64 LoginLimiter::Now() const {
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

int LoginLimiter::Wait(const QString& user, const std::string& address) {
    const qint64 now = Now();
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry* pair = m_pairs.Find(PairKey(user, address));
    int wait = std::max(Blocked(pair, now), Blocked(m_addresses.Find(address), now));
    // Other addresses' failures never hold back one that has none.
    if (Fresh(pair, now) > 0) wait = std::max(wait, Blocked(m_names.Find(NameKey(user)), now));
    return wait;
}

void LoginLimiter::Failed(const QString& user, const std::string& address) {
    const qint64 now = Now();
    std::lock_guard<std::mutex> lock(m_mutex);
    Count(m_pairs.Touch(PairKey(user, address)), kFreePerPair, now);
    Count(m_names.Touch(NameKey(user)), kFreePerName, now);
    Count(m_addresses.Touch(address), kFreePerAddress, now);
}

void LoginLimiter::Succeeded(const QString& user, const std::string& address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pairs.Erase(PairKey(user, address));
    m_names.Erase(NameKey(user));
}

void LoginLimiter::FailedAddress(const std::string& address) {
    const qint64 now = Now();
    std::lock_guard<std::mutex> lock(m_mutex);
    Count(m_addresses.Touch(address), kFreePerAddress, now);
}

std::size_t LoginLimiter::Entries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pairs.Size() + m_names.Size() + m_addresses.Size();
}

QString HashPassword(const QString& password) {
    InitSodium();
    const QByteArray pw = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    HashPlace place;
    if (crypto_pwhash_str_alg(out, pw.constData(), quint64(pw.size()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("sin memoria para calcular la clave");
    return QString::fromLatin1(out);
}

bool VerifyPassword(const QString& hash, const QString& password, const LoginChecks* checks) {
    InitSodium();
    const QByteArray h = hash.toLatin1();
    const QByteArray pw = password.toUtf8();
    HashPlace place;
    if (checks && checks->admit) checks->admit();
    const bool ok = crypto_pwhash_str_verify(h.constData(), pw.constData(), quint64(pw.size())) == 0;
    if (!ok && checks && checks->failed) checks->failed();
    return ok;
}

QString RandomSecret(int bytes) {
    InitSodium();
    QByteArray b(bytes, Qt::Uninitialized);
    randombytes_buf(b.data(), size_t(b.size()));
    return QString::fromLatin1(b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString TokenHash(const QString& token) {
    InitSodium();
    const QByteArray t = token.toUtf8();
    unsigned char h[32];
    crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(t.constData()), size_t(t.size()),
                       nullptr, 0);
    return ToHex(h, sizeof h);
}

void SetUser(DbConn& c, const QString& name, const QString& code, const QString& password,
             const QList<int>& companies) {
    using wire::FieldType;
    const wire::ParamList u{{QStringLiteral("U"), FieldType::ftString, name}};
    c.Exec(QStringLiteral("DELETE FROM SG_USEMP WHERE NOM_USUA = :U"), u);
    c.Exec(QStringLiteral("DELETE FROM SG_USUAR WHERE NOM_USUA = :U"), u);
    c.Exec(QStringLiteral(
               "INSERT INTO SG_USUAR (NOM_USUA, COD_USUA, HAS_CLAV, IND_ACTI) VALUES (:U, :C, :H, 'A')"),
           {{QStringLiteral("U"), FieldType::ftString, name},
            {QStringLiteral("C"), FieldType::ftString, code},
            {QStringLiteral("H"), FieldType::ftString, HashPassword(password)}});
    for (int e : companies)
        c.Exec(QStringLiteral("INSERT INTO SG_USEMP (NOM_USUA, COD_EMPR) VALUES (:U, :E)"),
               {{QStringLiteral("U"), FieldType::ftString, name},
                {QStringLiteral("E"), FieldType::ftSmallint, e}});
    SessionsChanged(c);
}

QString Login(DbConn& c, const QString& user, const QString& password, int lifetimeHours, Session* session,
              const LoginChecks* checks) {
    using wire::FieldType;
    const QueryResult r = c.Query(
        QStringLiteral("SELECT COD_USUA, HAS_CLAV FROM SG_USUAR WHERE NOM_USUA = :U AND IND_ACTI = 'A'"),
        {{QStringLiteral("U"), FieldType::ftString, user}});
    if (r.rows.isEmpty()) {
        // Same cost as a wrong password, so the answer time does not tell which users exist.
        static const QString dummy = HashPassword(RandomSecret());
        VerifyPassword(dummy, password, checks);
        return {};
    }
    if (!VerifyPassword(r.rows[0][1].toString(), password, checks)) return {};
    return StartSession(c, user, r.rows[0][0].toString(), lifetimeHours, session);
}

QString LoginHoldingDatabase(DbConn& c, const QString& user, int lifetimeHours, Session* session) {
    const QueryResult r =
        c.Query(QStringLiteral("SELECT COD_USUA FROM SG_USUAR WHERE NOM_USUA = :U AND IND_ACTI = 'A'"),
                {{QStringLiteral("U"), wire::FieldType::ftString, user}});
    if (r.rows.isEmpty()) return {};
    return StartSession(c, user, r.rows[0][0].toString(), lifetimeHours, session);
}

namespace {
QString StartSession(DbConn& c, const QString& user, const QString& userCode, int lifetimeHours,
                     Session* session) {
    using wire::FieldType;
    const QString token = RandomSecret(32);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    InTransaction(c, [&] {
        c.Exec(QStringLiteral("DELETE FROM SG_TOKEN WHERE FEC_VENC < :N"),
               {{QStringLiteral("N"), FieldType::ftLargeint, now}});
        c.Exec(QStringLiteral(
                   "INSERT INTO SG_TOKEN (HAS_TOKE, NOM_USUA, FEC_CREA, FEC_VENC) VALUES (:H, :U, :C, :V)"),
               {{QStringLiteral("H"), FieldType::ftString, TokenHash(token)},
                {QStringLiteral("U"), FieldType::ftString, user},
                {QStringLiteral("C"), FieldType::ftLargeint, now},
                {QStringLiteral("V"), FieldType::ftLargeint, now + qint64(lifetimeHours) * 3600 * 1000}});
    });
    if (session) *session = LoadSession(c, user, userCode);
    return token;
}
} // namespace

Session SessionOfToken(DbConn& c, const QString& token) {
    return SessionOfTokenHash(c, TokenHash(token), nullptr);
}

Session SessionOfTokenHash(DbConn& c, const QString& tokenHash, qint64* expiresMs) {
    using wire::FieldType;
    // One statement: the token, its user and his companies.
    const QueryResult r =
        c.Query(QStringLiteral("SELECT t.NOM_USUA, u.COD_USUA, e.COD_EMPR, t.FEC_VENC FROM SG_TOKEN t"
                               " JOIN SG_USUAR u ON u.NOM_USUA = t.NOM_USUA"
                               " LEFT JOIN SG_USEMP e ON e.NOM_USUA = t.NOM_USUA"
                               " WHERE t.HAS_TOKE = :H AND t.FEC_VENC > :N AND u.IND_ACTI = 'A'"
                               " ORDER BY e.COD_EMPR"),
                {{QStringLiteral("H"), FieldType::ftString, tokenHash},
                 {QStringLiteral("N"), FieldType::ftLargeint, QDateTime::currentMSecsSinceEpoch()}});
    if (r.rows.isEmpty())
        throw RequestError{401, QStringLiteral("La sesión no es válida o venció; inicie sesión de nuevo")};
    Session s;
    s.user = r.rows[0][0].toString();
    s.userCode = r.rows[0][1].toString();
    for (const QVariantList& row : r.rows)
        if (row[2].isValid() && !row[2].isNull()) s.companies.append(row[2].toInt());
    s.company = s.companies.isEmpty() ? 0 : s.companies.first();
    if (expiresMs) *expiresMs = r.rows[0][3].toLongLong();
    return s;
}

namespace {
using wire::FieldType;

[[noreturn]] void Refused(const QString& message) {
    throw DbError(DbError::Refused, message);
}

wire::ParamList UserParam(const QString& name) {
    return {{QStringLiteral("U"), FieldType::ftString, name}};
}

void CheckPassword(const QString& password) {
    if (password.size() < 8) Refused(QStringLiteral("La contraseña debe tener al menos 8 caracteres"));
    if (password.toUtf8().size() > 256) Refused(QStringLiteral("La contraseña no puede pasar de 256 bytes"));
}

void RequireUser(DbConn& c, const QString& name) {
    if (c.Query(QStringLiteral("SELECT NOM_USUA FROM SG_USUAR WHERE NOM_USUA = :U"), UserParam(name))
            .rows.isEmpty())
        Refused(QStringLiteral("El usuario %1 no existe").arg(name));
}

void RequireCompany(DbConn& c, int company) {
    if (c.Query(QStringLiteral("SELECT COD_EMPR FROM GN_EMPRE WHERE COD_EMPR = :E"),
                {{QStringLiteral("E"), FieldType::ftSmallint, company}})
            .rows.isEmpty())
        Refused(QStringLiteral("La empresa %1 no existe").arg(company));
}

void EndSessions(DbConn& c, const QString& name) {
    c.Exec(QStringLiteral("DELETE FROM SG_TOKEN WHERE NOM_USUA = :U"), UserParam(name));
}
} // namespace

void AddUser(DbConn& c, const QString& name, const QString& code, const QString& password,
             const QList<int>& companies) {
    if (name.trimmed().isEmpty() || name != name.trimmed() || name.size() > 60)
        Refused(QStringLiteral(
            "El nombre de usuario debe tener de 1 a 60 caracteres, sin blancos al principio ni al final"));
    if (code.trimmed().isEmpty() || code.size() > 8)
        Refused(QStringLiteral("El código de usuario debe tener de 1 a 8 caracteres"));
    CheckPassword(password);
    const QString hash = HashPassword(password); // before the transaction: it takes a while
    InTransaction(c, [&] {
        if (!c.Query(QStringLiteral("SELECT NOM_USUA FROM SG_USUAR WHERE NOM_USUA = :U"), UserParam(name))
                 .rows.isEmpty())
            Refused(QStringLiteral("El usuario %1 ya existe").arg(name));
        for (int e : companies)
            RequireCompany(c, e);
        c.Exec(QStringLiteral(
                   "INSERT INTO SG_USUAR (NOM_USUA, COD_USUA, HAS_CLAV, IND_ACTI) VALUES (:U, :C, :H, 'A')"),
               {{QStringLiteral("U"), FieldType::ftString, name},
                {QStringLiteral("C"), FieldType::ftString, code},
                {QStringLiteral("H"), FieldType::ftString, hash}});
        QList<int> done;
        for (int e : companies) {
            if (done.contains(e)) continue;
            done.append(e);
            c.Exec(QStringLiteral("INSERT INTO SG_USEMP (NOM_USUA, COD_EMPR) VALUES (:U, :E)"),
                   {{QStringLiteral("U"), FieldType::ftString, name},
                    {QStringLiteral("E"), FieldType::ftSmallint, e}});
        }
    });
    SessionsChanged(c);
}

void SetPassword(DbConn& c, const QString& name, const QString& password) {
    CheckPassword(password);
    const QString hash = HashPassword(password);
    InTransaction(c, [&] {
        RequireUser(c, name);
        c.Exec(QStringLiteral("UPDATE SG_USUAR SET HAS_CLAV = :H WHERE NOM_USUA = :U"),
               {{QStringLiteral("H"), FieldType::ftString, hash},
                {QStringLiteral("U"), FieldType::ftString, name}});
        EndSessions(c, name);
    });
    SessionsChanged(c);
}

void SetActive(DbConn& c, const QString& name, bool active) {
    InTransaction(c, [&] {
        RequireUser(c, name);
        c.Exec(QStringLiteral("UPDATE SG_USUAR SET IND_ACTI = :A WHERE NOM_USUA = :U"),
               {{QStringLiteral("A"), FieldType::ftFixedChar,
                 active ? QStringLiteral("A") : QStringLiteral("I")},
                {QStringLiteral("U"), FieldType::ftString, name}});
        if (!active) EndSessions(c, name);
    });
    SessionsChanged(c);
}

QList<UserInfo> ListUsers(DbConn& c) {
    QList<UserInfo> out;
    const QueryResult r =
        c.Query(QStringLiteral("SELECT u.NOM_USUA, u.COD_USUA, u.IND_ACTI, e.COD_EMPR FROM SG_USUAR u"
                               " LEFT JOIN SG_USEMP e ON e.NOM_USUA = u.NOM_USUA"
                               " ORDER BY u.NOM_USUA, e.COD_EMPR"),
                {});
    for (const QVariantList& row : r.rows) {
        if (out.isEmpty() || out.last().name != row[0].toString())
            out.append({row[0].toString(), row[1].toString(), row[2].toString() == QLatin1String("A"), {}});
        if (row[3].isValid() && !row[3].isNull()) out.last().companies.append(row[3].toInt());
    }
    return out;
}

void Grant(DbConn& c, const QString& name, int company) {
    InTransaction(c, [&] {
        RequireUser(c, name);
        RequireCompany(c, company);
        const wire::ParamList p{{QStringLiteral("U"), FieldType::ftString, name},
                                {QStringLiteral("E"), FieldType::ftSmallint, company}};
        if (c.Query(QStringLiteral("SELECT COD_EMPR FROM SG_USEMP WHERE NOM_USUA = :U AND COD_EMPR = :E"), p)
                .rows.isEmpty())
            c.Exec(QStringLiteral("INSERT INTO SG_USEMP (NOM_USUA, COD_EMPR) VALUES (:U, :E)"), p);
    });
    SessionsChanged(c);
}

void Revoke(DbConn& c, const QString& name, int company) {
    InTransaction(c, [&] {
        RequireUser(c, name);
        const qint64 n = c.Exec(QStringLiteral("DELETE FROM SG_USEMP WHERE NOM_USUA = :U AND COD_EMPR = :E"),
                                {{QStringLiteral("U"), FieldType::ftString, name},
                                 {QStringLiteral("E"), FieldType::ftSmallint, company}});
        if (n == 0) Refused(QStringLiteral("El usuario %1 no tiene la empresa %2").arg(name).arg(company));
    });
    SessionsChanged(c);
}

} // namespace server
