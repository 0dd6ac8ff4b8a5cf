// PostgreSQL backend: the extended protocol with native parameters; statements clients send run
// on a second login, the reader role, which may only SELECT the business tables, in a read-only
// transaction with a statement timeout.
#include "server/Db.h"
#include "server/MemoryBudget.h"
#include "server/SessionCache.h"

#include "wire/Codec.h"

#include <libpq-fe.h>
#include <sodium.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <poll.h>
#include <thread>
#include <vector>

namespace server {

namespace {

using wire::FieldType;

constexpr unsigned kBytea = 17;

QString ReaderRole() {
    return qEnvironmentVariable("MORVIK_PG_READER", QStringLiteral("plantillas_lector"));
}

struct TableColumns {
    QString table;
    QHash<int, QString> byAttnum;
};

// Table and column names of result columns, by table oid; shared by the pool's connections.
// Also the key that signs the companies a client statement may see.
class ReaderPool;
struct Catalog {
    std::mutex mutex;
    QHash<unsigned, TableColumns> tables;
    QByteArray scopeKey;
    QString schema; // quoted, where the server's functions for client statements live
    PgPoolOptions pool;
    std::unique_ptr<ReaderPool> readers;
};

QString PoolBusyMessage(int seconds) {
    return QStringLiteral("No hubo una conexión libre con la base de datos en %1 s; intente de nuevo")
        .arg(seconds);
}

// The scope of a client statement travels in a transaction-local setting, which the statement
// itself could change with set_config; so it is signed with a key the reader role cannot read,
// over the backend and the transaction it was set for, and the policies believe only a valid one.
QString ScopeSignature(const QByteArray& key, const QByteArray& message) {
    const QByteArray text = key + ':' + message + ':' + key;
    unsigned char h[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(text.constData()), quint64(text.size()));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(h), sizeof h).toHex());
}

QString Quoted(const QString& name) {
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QLatin1String("\"\"")) +
           QLatin1Char('"');
}

QString Sqlstate(const PGresult* r) {
    const char* s = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    return s ? QString::fromLatin1(s) : QString();
}

// The quoted name in a message such as `column "x" does not exist`.
QString QuotedInMessage(const QString& msg) {
    const int a = int(msg.indexOf(QLatin1Char('"')));
    const int b = a < 0 ? -1 : int(msg.indexOf(QLatin1Char('"'), a + 1));
    return b < 0 ? QString() : msg.mid(a + 1, b - a - 1);
}

// The parameter a value error was met in, by the name the client gave it.
QString ParameterOf(const PGresult* r, const QStringList* names) {
    const char* ctx = r ? PQresultErrorField(r, PG_DIAG_CONTEXT) : nullptr;
    if (!ctx || !names) return {};
    const QString context = QString::fromUtf8(ctx);
    const int at = int(context.indexOf(QLatin1String("parameter $")));
    if (at < 0) return {};
    const int k = context.mid(at + 11).section(QLatin1Char(' '), 0, 0).toInt();
    return k >= 1 && k <= names->size() ? names->at(k - 1) : QString();
}

// One Spanish answer per fault, as the other backend gives: the library's text names its own
// internals (portals, `$n`), not what the user wrote.
[[noreturn]] void Fail(const PGresult* r, PGconn* c, bool client, const QStringList* names = nullptr) {
    const QString state = Sqlstate(r);
    const QString msg = QString::fromUtf8(r ? PQresultErrorMessage(r) : PQerrorMessage(c)).trimmed();
    const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    const QString text = primary ? QString::fromUtf8(primary) : msg;
    if (state == QLatin1String("23505"))
        throw DbError(DbError::Constraint, QStringLiteral("Ya existe un registro con la misma llave"));
    if (state == QLatin1String("23502")) {
        const char* col = PQresultErrorField(r, PG_DIAG_COLUMN_NAME);
        throw DbError(DbError::Constraint, QStringLiteral("Falta un valor obligatorio: %1")
                                               .arg(QString::fromUtf8(col ? col : "?").toUpper()));
    }
    if (state == QLatin1String("23503"))
        throw DbError(DbError::Constraint,
                      QStringLiteral("El registro hace referencia a una plantilla que no existe"));
    if (state.startsWith(QLatin1String("23")))
        throw DbError(DbError::Constraint,
                      QStringLiteral("El registro viola una restricción de la base de datos: %1")
                          .arg(QString::fromUtf8(PQresultErrorField(r, PG_DIAG_CONSTRAINT_NAME)
                                                     ? PQresultErrorField(r, PG_DIAG_CONSTRAINT_NAME)
                                                     : "?")));
    if (state == QLatin1String("57014"))
        throw DbError(DbError::Timeout, QStringLiteral("La consulta excedió el tiempo permitido"));
    if (state == QLatin1String("53100")) throw DbError(DbError::DiskFull, DiskFullMessage());
    if (state == QLatin1String("54000"))
        throw DbError(client ? DbError::Refused : DbError::Other, RefusalText(ClientRefusal::TooLarge));
    if (state == QLatin1String("40001") || state == QLatin1String("40P01") || state == QLatin1String("55P03"))
        throw DbError(DbError::Busy, QStringLiteral("La base de datos está ocupada; intente de nuevo"));
    // A value the statement or a parameter carries that its type cannot hold.
    if (state.startsWith(QLatin1String("22"))) {
        const QString param = ParameterOf(r, names);
        QString what =
            state == QLatin1String("22001")   ? QStringLiteral("Un texto pasa del tamaño de su columna")
            : state == QLatin1String("22003") ? QStringLiteral("Un número está fuera del rango de su tipo")
            : state == QLatin1String("22007") || state == QLatin1String("22008")
                ? QStringLiteral("Una fecha u hora no es válida")
            : state == QLatin1String("22012") ? QStringLiteral("División por cero")
            : state == QLatin1String("22P02") ? QStringLiteral("Un valor no tiene el tipo esperado")
                                              : QStringLiteral("Un valor no es válido");
        if (!param.isEmpty()) what += QStringLiteral(" (parámetro %1)").arg(param);
        throw DbError(DbError::Refused, what);
    }
    if (client) {
        const QString name = QuotedInMessage(text);
        if (state == QLatin1String("42501"))
            RefuseClientStatement(
                QStringLiteral("sin permiso de lectura sobre %1").arg(text.section(QLatin1Char(' '), -1)));
        if (state == QLatin1String("25006")) RefuseClientStatement(ClientRefusal::NotSelect);
        if (msg.contains(QLatin1String("multiple commands")))
            RefuseClientStatement(ClientRefusal::SeveralStatements);
        QString why;
        if (state == QLatin1String("42601"))
            why = QStringLiteral("error de sintaxis");
        else if (state == QLatin1String("42703"))
            why = QStringLiteral("la columna %1 no existe").arg(name);
        else if (state == QLatin1String("42702"))
            why = QStringLiteral("la columna %1 es ambigua").arg(name);
        else if (state == QLatin1String("42P01"))
            why = QStringLiteral("la tabla %1 no existe").arg(name);
        else if (state == QLatin1String("42883"))
            why = QStringLiteral("no hay una función o un operador así para esos tipos");
        else if (state == QLatin1String("42803"))
            why = QStringLiteral("una columna debe ir en GROUP BY o en una función de agregado");
        else if (state == QLatin1String("21000"))
            why = QStringLiteral("una subconsulta devuelve más de una fila");
        else if (state.startsWith(QLatin1String("42")))
            why = QStringLiteral("los tipos o los nombres de la sentencia no concuerdan");
        else
            why = QStringLiteral("la base de datos no la pudo ejecutar (código %1)")
                      .arg(state.isEmpty() ? QStringLiteral("?") : state);
        throw DbError(DbError::Refused, QStringLiteral("Error en la sentencia: %1").arg(why));
    }
    throw DbError(DbError::Other, msg);
}

struct Result {
    PGresult* r = nullptr;
    ~Result() { PQclear(r); }
    explicit Result(PGresult* p) : r(p) {}
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
};

FieldType TypeOfOid(unsigned oid) {
    switch (oid) {
    case 16:
        return FieldType::ftBoolean;
    case 20:
        return FieldType::ftLargeint;
    case 21:
        return FieldType::ftSmallint;
    case 23:
        return FieldType::ftInteger;
    case 700:
    case 701:
    case 1700:
        return FieldType::ftFloat;
    case 1042:
        return FieldType::ftFixedChar;
    case 1043:
        return FieldType::ftString;
    case 1082:
    case 1114:
    case 1184:
        return FieldType::ftDateTime;
    case kBytea:
        return FieldType::ftBlob;
    default:
        return FieldType::ftString;
    }
}

// The first word of a statement, after blanks, comments and opening parentheses.
QString FirstWord(const QString& sql) {
    int i = 0;
    const int n = int(sql.size());
    while (i < n) {
        if (sql[i].isSpace() || sql[i] == QLatin1Char('(')) {
            ++i;
        } else if (sql.mid(i, 2) == QLatin1String("--")) {
            while (i < n && sql[i] != QLatin1Char('\n'))
                ++i;
        } else if (sql.mid(i, 2) == QLatin1String("/*")) {
            const int e = sql.indexOf(QLatin1String("*/"), i + 2);
            i = e < 0 ? n : e + 2;
        } else {
            break;
        }
    }
    int j = i;
    while (j < n && (sql[j].isLetter() || sql[j] == QLatin1Char('_')))
        ++j;
    return sql.mid(i, j - i).toUpper();
}

// `:NAME` markers to `$n`; the same name twice is the same parameter.
QString Translate(const QString& sql, QStringList* names) {
    QList<QPair<int, int>> pos;
    const QStringList markers = ParamMarkers(sql, &pos);
    QString out;
    int last = 0;
    for (int k = 0; k < markers.size(); ++k) {
        int idx = -1;
        for (int m = 0; m < names->size(); ++m)
            if (names->at(m).compare(markers[k], Qt::CaseInsensitive) == 0) idx = m;
        if (idx < 0) {
            names->append(markers[k]);
            idx = int(names->size()) - 1;
        }
        out += sql.mid(last, pos[k].first - last);
        out += QLatin1Char('$') + QString::number(idx + 1);
        last = pos[k].first + pos[k].second;
    }
    out += sql.mid(last);
    return out;
}

// PostgreSQL's own reading of a client statement, as far as the checks need it: where the one
// statement ends, whether its parentheses balance, and which names it uses. Strings, quoted names,
// dollar quoting and nested comments are read as the server reads them, so that nothing the
// server takes for a name can hide inside what this takes for a text.
bool PgNameStart(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c == QLatin1Char('_') || c.unicode() >= 0x80;
}
bool PgDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}
bool PgNameChar(QChar c) {
    return PgNameStart(c) || PgDigit(c) || c == QLatin1Char('$');
}
bool PgSpace(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
           c == QLatin1Char('\r') || c == QLatin1Char('\f') || c == QLatin1Char('\v');
}

// The end of a quoted run that opens at `open` (the quote itself); backslashes escape in E'' texts.
int QuotedEnd(const QString& s, int open, QChar quote, bool backslash) {
    const int n = int(s.size());
    for (int j = open + 1; j < n; ++j) {
        if (backslash && s[j] == QLatin1Char('\\')) {
            ++j;
            continue;
        }
        if (s[j] != quote) continue;
        if (j + 1 < n && s[j + 1] == quote) {
            ++j;
            continue;
        }
        return j + 1;
    }
    RefuseClientStatement(QStringLiteral("un texto entre comillas no se cierra"));
}

// Catalogue and statistics views are readable by every role; functions that run a statement
// given as text would read what the statement's own text does not name.
void CheckName(const QString& name, bool call) {
    static const char* const dynamic[] = {
        "query_to_xml",          "query_to_xmlschema",           "query_to_xml_and_xmlschema",
        "cursor_to_xml",         "cursor_to_xmlschema",          "table_to_xml",
        "table_to_xmlschema",    "table_to_xml_and_xmlschema",   "schema_to_xml",
        "schema_to_xmlschema",   "schema_to_xml_and_xmlschema",  "database_to_xml",
        "database_to_xmlschema", "database_to_xml_and_xmlschema"};
    if (name == QLatin1String("pg_catalog") || name == QLatin1String("information_schema") ||
        (name.startsWith(QLatin1String("pg_")) &&
         (!call || name.startsWith(QLatin1String("pg_stat")) || name.startsWith(QLatin1String("pg_get_")))))
        RefuseClientStatement(
            QStringLiteral("%1 es del catálogo de la base de datos, que no se puede consultar").arg(name));
    for (const char* d : dynamic)
        if (name == QLatin1String(d))
            RefuseClientStatement(QStringLiteral("la función %1 no está permitida").arg(name));
}

// The statement without a closing ';', once it passed the checks.
QString CheckClientStatement(const QString& s) {
    const int n = int(s.size());
    int depth = 0, end = 0, i = 0;
    bool closed = false;
    QString pending; // a name whose next token tells a call from a relation
    auto flush = [&](bool call) {
        if (!pending.isEmpty()) CheckName(pending, call);
        pending.clear();
    };
    while (i < n) {
        const QChar c = s[i];
        const QChar next = i + 1 < n ? s[i + 1] : QChar();
        if (PgSpace(c)) {
            ++i;
            continue;
        }
        if (c == QLatin1Char('-') && next == QLatin1Char('-')) {
            while (i < n && s[i] != QLatin1Char('\n') && s[i] != QLatin1Char('\r'))
                ++i;
            continue;
        }
        if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            int level = 0;
            do {
                if (i + 1 < n && s[i] == QLatin1Char('/') && s[i + 1] == QLatin1Char('*')) {
                    ++level;
                    i += 2;
                } else if (i + 1 < n && s[i] == QLatin1Char('*') && s[i + 1] == QLatin1Char('/')) {
                    --level;
                    i += 2;
                } else {
                    ++i;
                }
            } while (level > 0 && i < n);
            if (level > 0) RefuseClientStatement(QStringLiteral("un comentario no se cierra"));
            continue;
        }
        if (closed) RefuseClientStatement(QStringLiteral("solo se admite una sentencia"));
        flush(c == QLatin1Char('('));
        if (c == QLatin1Char(';')) {
            if (depth != 0) RefuseClientStatement(QStringLiteral("los paréntesis no están balanceados"));
            closed = true;
            ++i;
            continue;
        }
        const QChar after = i + 2 < n ? s[i + 2] : QChar();
        if ((c == QLatin1Char('E') || c == QLatin1Char('e')) && next == QLatin1Char('\'')) {
            i = QuotedEnd(s, i + 1, QLatin1Char('\''), true);
        } else if (QStringLiteral("BbXxNn").contains(c) && next == QLatin1Char('\'')) {
            i = QuotedEnd(s, i + 1, QLatin1Char('\''), false);
        } else if ((c == QLatin1Char('U') || c == QLatin1Char('u')) && next == QLatin1Char('&') &&
                   (after == QLatin1Char('\'') || after == QLatin1Char('"'))) {
            if (after == QLatin1Char('"'))
                RefuseClientStatement(QStringLiteral("un nombre con escapes Unicode (U&\"…\")"));
            i = QuotedEnd(s, i + 2, QLatin1Char('\''), false);
        } else if (c == QLatin1Char('\'')) {
            i = QuotedEnd(s, i, c, false);
        } else if (c == QLatin1Char('"')) {
            const int e = QuotedEnd(s, i, c, false);
            pending = s.mid(i + 1, e - i - 2).replace(QLatin1String("\"\""), QLatin1String("\""));
            i = e;
        } else if (c == QLatin1Char('$') && PgDigit(next)) {
            ++i;
            while (i < n && PgDigit(s[i]))
                ++i;
        } else if (c == QLatin1Char('$')) {
            int j = i + 1;
            if (j < n && PgNameStart(s[j]))
                while (j < n && (PgNameStart(s[j]) || PgDigit(s[j])))
                    ++j;
            if (j < n && s[j] == QLatin1Char('$')) {
                const QString tag = s.mid(i, j - i + 1);
                const int close = s.indexOf(tag, j + 1);
                if (close < 0) RefuseClientStatement(QStringLiteral("un texto entre $ no se cierra"));
                i = close + int(tag.size());
            } else {
                ++i;
            }
        } else if (PgNameStart(c)) {
            int j = i;
            while (j < n && PgNameChar(s[j]))
                ++j;
            QString name = s.mid(i, j - i);
            for (QChar& ch : name)
                if (ch >= QLatin1Char('A') && ch <= QLatin1Char('Z')) ch = ch.toLower();
            pending = name;
            i = j;
        } else if (PgDigit(c) || (c == QLatin1Char('.') && PgDigit(next))) {
            while (i < n && (PgDigit(s[i]) || s[i] == QLatin1Char('.')))
                ++i;
            if (i < n && (s[i] == QLatin1Char('e') || s[i] == QLatin1Char('E'))) {
                int j = i + 1;
                if (j < n && (s[j] == QLatin1Char('+') || s[j] == QLatin1Char('-'))) ++j;
                if (j < n && PgDigit(s[j])) {
                    i = j;
                    while (i < n && PgDigit(s[i]))
                        ++i;
                }
            }
        } else {
            if (c == QLatin1Char('(')) ++depth;
            if (c == QLatin1Char(')') && --depth < 0)
                RefuseClientStatement(QStringLiteral("los paréntesis no están balanceados"));
            ++i;
        }
        end = i;
    }
    flush(false);
    if (depth != 0) RefuseClientStatement(QStringLiteral("los paréntesis no están balanceados"));
    return s.left(end);
}

using Clock = std::chrono::steady_clock;

// The advisory lock (kServerLock, id) that says a server is alive: the cluster lets it go when the
// server's connection ends, however the server ended.
constexpr int kServerLock = 74115;

PGconn* ConnectPg(const QString& url, bool reader, const QByteArray& role = QByteArray(),
                  const QByteArray& password = QByteArray()) {
    const QByteArray u = url.toUtf8();
    std::vector<const char*> keys{"dbname", "application_name"}, vals{u.constData(), "mgnpplad-server"};
    if (reader) {
        keys.push_back("user");
        vals.push_back(role.constData());
        if (!password.isEmpty()) {
            keys.push_back("password");
            vals.push_back(password.constData());
        }
        // The session's defaults in the start-up packet, where a reset comes back to them.
        keys.push_back("client_encoding");
        vals.push_back("UTF8");
        keys.push_back("options");
        // A reader waits inside its next statement's transaction, which a site's idle limit must not end.
        vals.push_back(
            "-c datestyle=ISO,YMD -c extra_float_digits=3 -c idle_in_transaction_session_timeout=0");
    }
    keys.push_back(nullptr);
    vals.push_back(nullptr);
    PGconn* c = PQconnectdbParams(keys.data(), vals.data(), 1);
    if (PQstatus(c) != CONNECTION_OK) {
        const QString msg = QString::fromUtf8(PQerrorMessage(c)).trimmed();
        PQfinish(c);
        throw DbError(
            DbError::Other,
            reader ? QStringLiteral("No se pudo conectar con PostgreSQL como %1: %2").arg(ReaderRole(), msg)
                   : QStringLiteral("No se pudo conectar con PostgreSQL: %1").arg(msg));
    }
    PQclear(
        PQexec(c, "SET client_encoding = 'UTF8'; SET datestyle = 'ISO, YMD'; SET extra_float_digits = 3"));
    return c;
}

// A backend still at work is asked to stop before its connection goes: closing alone leaves a
// statement running until it next writes to the socket.
void CancelAndClose(PGconn* c) {
    if (!c) return;
    if (PQstatus(c) == CONNECTION_OK && PQtransactionStatus(c) == PQTRANS_ACTIVE) {
        if (PGcancel* cancel = PQgetCancel(c)) {
            char err[256];
            PQcancel(cancel, err, sizeof err);
            PQfreeCancel(cancel);
        }
    }
    PQfinish(c);
}

struct Reader {
    PGconn* conn = nullptr;
    QString role; // a login role of its own, dropped with the connection; empty when shared
    Clock::time_point used;
    // Inside a read-only transaction no statement has used yet, begun at `began` (its start as
    // the scope's signature names it), opened at `openedAt`.
    bool open = false;
    QByteArray began;
    Clock::time_point openedAt;
    // Statements prepared on this connection, by text and parameter types, the latest used last.
    QHash<QByteArray, QByteArray> prepared;
    std::list<QByteArray> order;
    unsigned nextStatement = 0;
};

// Reader connections of client statements, pooled apart from the main connections: a freed one
// goes at once to the request that has waited longest. Each logs in as a role of its own, made for
// it and dropped with it, named after this server, whose liveness the cluster sees as an advisory
// lock; the roles of servers that are gone are dropped by the next one to start.
class ReaderPool {
public:
    ReaderPool(QString url, const PgPoolOptions& options) : m_url(std::move(url)), m_options(options) {
        m_id = randombytes_random();
    }
    ~ReaderPool() {
        std::vector<std::unique_ptr<Reader>> all;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            all.swap(m_free);
        }
        for (auto& r : all)
            Close(std::move(r));
        std::lock_guard<std::mutex> lock(m_adminMutex);
        if (m_admin) PQfinish(m_admin);
    }

    std::unique_ptr<Reader> Acquire() {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_free.empty()) {
            std::unique_ptr<Reader> r = std::move(m_free.back());
            m_free.pop_back();
            return r;
        }
        if (m_open >= m_options.maxReaders) {
            Waiter w;
            m_waiters.push_back(&w);
            const auto until = Clock::now() + std::chrono::milliseconds(m_options.waitMs);
            if (!w.cv.wait_until(lock, until, [&] { return w.given || w.slot; })) {
                m_waiters.erase(std::find(m_waiters.begin(), m_waiters.end(), &w));
                throw DbError(DbError::Busy, PoolBusyMessage(m_options.waitMs / 1000));
            }
            if (w.given) return std::move(w.given);
        } else {
            ++m_open;
        }
        // A slot of our own: a new connection.
        lock.unlock();
        try {
            return Open();
        } catch (...) {
            SlotFreed();
            throw;
        }
    }

    // A reader back after a statement; one whose reset failed is replaced.
    void Release(std::unique_ptr<Reader> r, bool reusable) {
        if (!reusable || PQstatus(r->conn) != CONNECTION_OK) {
            Close(std::move(r));
            SlotFreed();
            return;
        }
        r->used = Clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_waiters.empty()) {
            Waiter* w = m_waiters.front();
            m_waiters.pop_front();
            w->given = std::move(r);
            w->cv.notify_one();
            return;
        }
        m_free.push_back(std::move(r));
    }

    // Readers unused for `idle` are closed.
    void CloseIdle(Clock::duration idle) {
        std::vector<std::unique_ptr<Reader>> old;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto now = Clock::now();
            for (auto it = m_free.begin(); it != m_free.end();) {
                if (now - (*it)->used > idle) {
                    old.push_back(std::move(*it));
                    it = m_free.erase(it);
                    --m_open;
                } else {
                    ++it;
                }
            }
        }
        for (auto& r : old)
            Close(std::move(r));
    }

    // Says once that a reader could not be reset, not at every statement.
    void ResetFailed(PGconn* c) {
        if (m_resetWarned.exchange(true)) return;
        std::fprintf(stderr, "mgnpplad-server: a reader connection could not be reset and is replaced: %s\n",
                     PQerrorMessage(c));
    }

    int OpenCount() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_open;
    }

private:
    struct Waiter {
        std::condition_variable cv;
        std::unique_ptr<Reader> given;
        bool slot = false;
    };

    void SlotFreed() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_waiters.empty()) {
            Waiter* w = m_waiters.front();
            m_waiters.pop_front();
            w->slot = true;
            w->cv.notify_one();
            return;
        }
        --m_open;
    }

    // The server's own connection for role changes, holding the lock that keeps its roles.
    PGconn* Admin() {
        if (m_admin && PQstatus(m_admin) == CONNECTION_OK) return m_admin;
        if (m_admin) PQfinish(m_admin);
        m_admin = nullptr;
        PGconn* c = ConnectPg(m_url, false);
        for (int attempt = 0; attempt < 8; ++attempt) {
            const QByteArray sql = QByteArray("SELECT pg_try_advisory_lock(") +
                                   QByteArray::number(kServerLock) + ", " + QByteArray::number(qint32(m_id)) +
                                   ")";
            Result r(PQexec(c, sql.constData()));
            if (PQresultStatus(r.r) != PGRES_TUPLES_OK) {
                const QString msg = QString::fromUtf8(PQerrorMessage(c)).trimmed();
                PQfinish(c);
                throw DbError(DbError::Other,
                              QStringLiteral("No se pudo conectar con PostgreSQL: %1").arg(msg));
            }
            if (QByteArray(PQgetvalue(r.r, 0, 0)) == "t") {
                m_admin = c;
                return c;
            }
            m_id = randombytes_random(); // another live server has this one
        }
        PQfinish(c);
        throw DbError(DbError::Other,
                      QStringLiteral("No se pudo reservar una identidad de servidor en PostgreSQL"));
    }

    std::unique_ptr<Reader> Open() {
        auto r = std::make_unique<Reader>();
        r->used = Clock::now();
        if (m_own) {
            QString name;
            QByteArray password;
            {
                std::lock_guard<std::mutex> lock(m_adminMutex);
                PGconn* admin = Admin();
                name = QStringLiteral("%1_s%2_%3")
                           .arg(ReaderRole())
                           .arg(m_id, 8, 16, QLatin1Char('0'))
                           .arg(++m_seq);
                QByteArray secret(24, Qt::Uninitialized);
                randombytes_buf(secret.data(), size_t(secret.size()));
                password = secret.toHex();
                // Only the password's verifier travels to the server, so no log can show the password.
                char* verifier =
                    PQencryptPasswordConn(admin, password.constData(), name.toUtf8().constData(), nullptr);
                Result cr(PQexec(
                    admin,
                    QStringLiteral("CREATE ROLE %1 LOGIN INHERIT CONNECTION LIMIT 1 PASSWORD '%2' IN ROLE %3")
                        .arg(Quoted(name), QString::fromLatin1(verifier ? verifier : ""),
                             Quoted(ReaderRole()))
                        .toUtf8()
                        .constData()));
                PQfreemem(verifier);
                if (PQresultStatus(cr.r) != PGRES_COMMAND_OK) {
                    if (Sqlstate(cr.r) != QLatin1String("42501")) Fail(cr.r, admin, false);
                    std::fprintf(stderr,
                                 "mgnpplad-server: the database role may not create login roles; client "
                                 "statements share the role %s\n",
                                 ReaderRole().toUtf8().constData());
                    m_own = false;
                    name.clear();
                }
            }
            if (!name.isEmpty()) {
                try {
                    r->conn = ConnectPg(m_url, true, name.toUtf8(), password);
                } catch (...) {
                    DropRole(name);
                    throw;
                }
                r->role = name;
                return r;
            }
        }
        r->conn = ConnectPg(m_url, true, ReaderRole().toUtf8(), qgetenv("MORVIK_PG_READER_PASSWORD"));
        return r;
    }

    void Close(std::unique_ptr<Reader> r) {
        CancelAndClose(r->conn);
        if (!r->role.isEmpty()) DropRole(r->role);
    }

    void DropRole(const QString& name) {
        std::lock_guard<std::mutex> lock(m_adminMutex);
        try {
            PGconn* admin = Admin();
            PQclear(PQexec(admin,
                           QStringLiteral("DROP ROLE IF EXISTS %1").arg(Quoted(name)).toUtf8().constData()));
        } catch (const DbError&) {
            // The next server to start drops it: this one's lock is gone with its connection.
        }
    }

    QString m_url;
    PgPoolOptions m_options;
    mutable std::mutex m_mutex;
    std::deque<Waiter*> m_waiters;
    std::vector<std::unique_ptr<Reader>> m_free;
    int m_open = 0;
    std::mutex m_adminMutex;
    PGconn* m_admin = nullptr;
    quint32 m_id = 0;
    unsigned m_seq = 0;
    bool m_own = true;
    std::atomic<bool> m_resetWarned{false};
};

// Reader roles whose server is gone: named after a server whose lock nobody holds. The roles are
// read before the locks, and a server takes its lock before it makes a role, so a role made
// meanwhile is never taken for a dead server's.
void DropOrphanedReaders(DbConn& c) {
    const QString prefix = ReaderRole() + QStringLiteral("_s");
    const QueryResult roles =
        c.Query(QStringLiteral("SELECT rolname FROM pg_catalog.pg_roles WHERE starts_with(rolname, :P)"),
                {{QStringLiteral("P"), FieldType::ftString, prefix}});
    if (roles.rows.isEmpty()) return;
    const QueryResult locks = c.Query(
        QStringLiteral(
            "SELECT objid::bigint FROM pg_catalog.pg_locks WHERE locktype = 'advisory' AND classid = %1"
            " AND objsubid = 2 AND granted")
            .arg(kServerLock),
        {});
    QSet<qint64> alive;
    for (const QVariantList& row : locks.rows)
        alive.insert(row.value(0).toLongLong());
    for (const QVariantList& row : roles.rows) {
        const QString name = row.value(0).toString();
        const QStringList parts = name.mid(prefix.size()).split(QLatin1Char('_'));
        bool ok = false;
        const qint64 id = parts.size() == 2 && parts[0].size() == 8 ? parts[0].toLongLong(&ok, 16) : 0;
        if (!ok || alive.contains(id)) continue;
        try {
            c.ExecScript(QStringLiteral("DROP ROLE IF EXISTS %1").arg(Quoted(name)));
        } catch (const DbError&) {
        }
    }
}

class PgConn final : public DbConn {
public:
    PgConn(const QString& url, Catalog& catalog) : m_url(url), m_catalog(catalog) { m_main = Connect(false); }
    ~PgConn() override { PQfinish(m_main); }

    QueryResult Query(const QString& sql, const wire::ParamList& params) override {
        return Run(m_main, sql, params);
    }

    qint64 Exec(const QString& sql, const wire::ParamList& params) override {
        QStringList names;
        const QString text = Translate(sql, &names);
        Bound b = BindAll(names, params);
        Result r(PQexecParams(m_main, text.toUtf8().constData(), int(b.values.size()), b.types.data(),
                              b.ptrs.data(), b.lengths.data(), b.formats.data(), 0));
        const ExecStatusType st = PQresultStatus(r.r);
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) Fail(r.r, m_main, false);
        const char* n = PQcmdTuples(r.r);
        return (n && *n) ? QByteArray(n).toLongLong() : 0;
    }

    QueryResult ClientQuery(const QString& sqlIn, const wire::ParamList& params, const ClientLimits& limits,
                            const QList<int>& companies) override {
        const QString sql = CheckClientStatementText(sqlIn, limits);
        const Scope scope = ScopeKey();
        const Checked& checked = Check(sql, limits, scope);
        const QStringList& names = checked.names;
        const Bound b = BindAll(names, params);
        QStringList list;
        for (int c : companies)
            list.append(QString::number(c));
        const QByteArray companiesText = list.join(QLatin1Char(',')).toLatin1();

        std::unique_ptr<Reader> reader = m_catalog.readers->Acquire();
        bool reusable = false;
        try {
            QueryResult out =
                RunClient(*reader, checked.text, names, b, limits, companiesText, scope.key, &reusable);
            m_catalog.readers->Release(std::move(reader), reusable);
            return out;
        } catch (...) {
            m_catalog.readers->Release(std::move(reader), reusable);
            throw;
        }
    }

    void ExecScript(const QString& sql) override { Simple(m_main, sql); }
    void Begin() override { Simple(m_main, QStringLiteral("BEGIN")); }
    void Commit() override { Simple(m_main, QStringLiteral("COMMIT")); }
    void Rollback() override {
        if (PQtransactionStatus(m_main) != PQTRANS_IDLE) Simple(m_main, QStringLiteral("ROLLBACK"));
    }
    void Savepoint(const char* name) override {
        Simple(m_main, QStringLiteral("SAVEPOINT %1").arg(QLatin1String(name)));
    }
    void Release(const char* name) override {
        Simple(m_main, QStringLiteral("RELEASE SAVEPOINT %1").arg(QLatin1String(name)));
    }
    void RollbackTo(const char* name) override {
        Simple(m_main,
               QStringLiteral("ROLLBACK TO SAVEPOINT %1; RELEASE SAVEPOINT %1").arg(QLatin1String(name)));
    }
    bool TableExists(const QString& table) override {
        return !Query(QStringLiteral("SELECT tablename FROM pg_catalog.pg_tables WHERE schemaname = "
                                     "current_schema() AND upper(tablename) = upper(:T)"),
                      {{QStringLiteral("T"), FieldType::ftString, table}})
                    .rows.isEmpty();
    }
    Backend Kind() const override { return Backend::Postgres; }
    bool Healthy() const { return PQstatus(m_main) == CONNECTION_OK; }

private:
    struct Bound {
        std::vector<QByteArray> values;
        std::vector<const char*> ptrs;
        std::vector<int> lengths, formats;
        std::vector<unsigned> types;
    };

    struct Scope {
        QByteArray key;
        QString schema;
    };

    // A client statement past the checks, wrapped and with its markers numbered, as it is sent.
    struct Checked {
        QByteArray text;
        QStringList names;
    };
    // Kept by text on this connection, as lists of values and layouts send the same ones again;
    // only what passed is kept, so a refused statement is checked anew each time.
    const Checked& Check(const QString& sql, const ClientLimits& limits, const Scope& scope) {
        QString key = QString::number(limits.answerBytes);
        key += QLatin1Char(':');
        key += sql;
        if (auto it = m_checked.constFind(key); it != m_checked.constEnd()) return *it;
        const QString first = FirstWord(sql);
        if (first.isEmpty()) RefuseClientStatement(ClientRefusal::Empty);
        if (first != QLatin1String("SELECT") && first != QLatin1String("WITH"))
            RefuseClientStatement(ClientRefusal::NotSelect);
        const QString body = CheckClientStatement(sql);
        // Each row is measured where it is made: one too large for the answer is refused by the
        // backend before it travels, as libpq would hold all of it before handing out any.
        const QString wrapped =
            QStringLiteral(
                "SELECT morvik_fila.* FROM (\n%1\n) AS morvik_fila WHERE CASE WHEN "
                "octet_length(ROW(morvik_fila.*)::text) > %2 THEN %3.morvik_fila_excedida() ELSE true END")
                .arg(body)
                .arg(limits.answerBytes)
                .arg(scope.schema);
        Checked c;
        c.text = Translate(wrapped, &c.names).toUtf8();
        // Bounded per connection: 256 K characters of text, about three times that in memory.
        constexpr qsizetype kMaxChars = 1 << 18, kMaxLength = 8192;
        if (key.size() > kMaxLength) {
            m_uncached = std::move(c);
            return m_uncached;
        }
        if (m_checked.size() >= 128 || m_checkedChars + key.size() > kMaxChars) {
            m_checked.clear();
            m_checkedChars = 0;
        }
        m_checkedChars += key.size();
        return *m_checked.insert(key, std::move(c));
    }
    Scope ScopeKey() {
        {
            std::lock_guard<std::mutex> lock(m_catalog.mutex);
            if (!m_catalog.scopeKey.isEmpty()) return {m_catalog.scopeKey, m_catalog.schema};
        }
        const QueryResult r = Query(QStringLiteral("SELECT VAL_CLAV, current_schema() FROM SG_CLAVE"), {});
        const QByteArray key = r.rows.value(0).value(0).toString().toLatin1();
        if (key.isEmpty())
            throw DbError(
                DbError::Other,
                QStringLiteral(
                    "La base de datos no tiene la clave de las consultas; ejecute plantillas db init"));
        std::lock_guard<std::mutex> lock(m_catalog.mutex);
        m_catalog.scopeKey = key;
        m_catalog.schema = Quoted(r.rows.value(0).value(1).toString());
        return {key, m_catalog.schema};
    }

    PGconn* Connect(bool reader) { return ConnectPg(m_url, reader); }

    void Simple(PGconn* c, const QString& sql) {
        Result r(PQexec(c, sql.toUtf8().constData()));
        const ExecStatusType st = PQresultStatus(r.r);
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) Fail(r.r, c, false);
    }

    Bound BindAll(const QStringList& names, const wire::ParamList& params) {
        Bound b;
        b.values.resize(size_t(names.size()));
        b.ptrs.resize(size_t(names.size()));
        b.lengths.resize(size_t(names.size()));
        b.formats.resize(size_t(names.size()));
        b.types.resize(size_t(names.size()));
        for (int i = 0; i < names.size(); ++i) {
            const wire::ParamValue* p = FindParam(params, names[i]);
            if (!p)
                throw DbError(DbError::Refused,
                              QStringLiteral("Falta el valor del parámetro %1").arg(names[i]));
            const QVariant v = p->type == FieldType::ftUnknown ? p->value : Coerce(p->value, p->type);
            const size_t k = size_t(i);
            if (!v.isValid() || v.isNull()) {
                b.ptrs[k] = nullptr;
                continue;
            }
            switch (v.metaType().id()) {
            case QMetaType::Bool:
                b.values[k] = v.toBool() ? "true" : "false";
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                b.values[k] = QByteArray::number(v.toDouble(), 'g', 17);
                break;
            case QMetaType::QDateTime:
                b.values[k] =
                    v.toDateTime().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
                break;
            case QMetaType::QByteArray:
                b.values[k] = v.toByteArray();
                b.formats[k] = 1;
                b.types[k] = kBytea;
                break;
            default:
                b.values[k] = v.toString().toUtf8();
            }
            b.ptrs[k] = b.values[k].constData();
            b.lengths[k] = int(b.values[k].size());
        }
        return b;
    }

    const ColumnDef* Origin(PGconn* c, unsigned oid, int att, const TableDef** table) {
        if (oid == 0 || att <= 0) return nullptr;
        TableColumns tc;
        {
            std::lock_guard<std::mutex> lock(m_catalog.mutex);
            auto it = m_catalog.tables.find(oid);
            if (it != m_catalog.tables.end()) tc = *it;
        }
        if (tc.table.isEmpty()) {
            const QByteArray o = QByteArray::number(oid);
            const char* v[] = {o.constData()};
            Result cr(PQexecParams(
                c,
                "SELECT c.relname, a.attnum, a.attname FROM pg_catalog.pg_class c"
                " JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid WHERE c.oid = $1 AND a.attnum > 0",
                1, nullptr, v, nullptr, nullptr, 0));
            if (PQresultStatus(cr.r) != PGRES_TUPLES_OK) return nullptr;
            for (int k = 0; k < PQntuples(cr.r); ++k) {
                tc.table = QString::fromUtf8(PQgetvalue(cr.r, k, 0));
                tc.byAttnum.insert(QByteArray(PQgetvalue(cr.r, k, 1)).toInt(),
                                   QString::fromUtf8(PQgetvalue(cr.r, k, 2)));
            }
            std::lock_guard<std::mutex> lock(m_catalog.mutex);
            m_catalog.tables.insert(oid, tc);
        }
        *table = FindTable(tc.table);
        return *table ? (*table)->Column(tc.byAttnum.value(att)) : nullptr;
    }

    // Waits for the next result until the client statement's time limit and a grace after it: a
    // function that never looks at the statement timeout must not hold the worker.
    bool WaitReady(PGconn* c, const QElapsedTimer& timer, qint64 limitMs) {
        while (PQisBusy(c)) {
            const qint64 left = limitMs - timer.elapsed();
            if (left <= 0) return false;
            pollfd p{PQsocket(c), POLLIN, 0};
            if (::poll(&p, 1, int(std::min<qint64>(left, 1000))) < 0 && errno != EINTR) return true;
            if (!PQconsumeInput(c)) return true; // PQgetResult reports it
        }
        return true;
    }

    // The next result, waited for within the statement's time and a grace after it: a function
    // that never looks at the statement timeout must not hold the worker.
    PGresult* Next(PGconn* c, const QElapsedTimer& timer, qint64 limitMs) {
        if (!WaitReady(c, timer, limitMs))
            throw DbError(DbError::Timeout, QStringLiteral("La consulta excedió el tiempo permitido"));
        return PQgetResult(c);
    }

    // A client statement on a reader, in one round trip: the reader waits inside a read-only
    // transaction whose start it already knows, so the signed scope, the statement and the reset
    // go in one pipeline. The reset is ROLLBACK AND CHAIN, which undoes every setting the
    // statement changed and opens the next statement's transaction, and pg_advisory_unlock_all()
    // for the session locks ROLLBACK leaves: nothing else a SELECT can change outlives its
    // transaction, and what DISCARD ALL would add drops the prepared statements that spare the
    // backend parsing and planning the same lookups again. A transaction left open too long would
    // show the statement a stale now(): it is opened again first. A failed statement costs a
    // second round trip, the reset on its own.
    // `reusable` says whether the reader came back to a clean session.
    QueryResult RunClient(Reader& reader, const QByteArray& text, const QStringList& names, const Bound& b,
                          const ClientLimits& limits, const QByteArray& companies, const QByteArray& key,
                          bool* reusable) {
        static constexpr auto kFresh = std::chrono::milliseconds(100);
        static const QByteArray kStart =
            "SELECT pg_advisory_unlock_all(), extract(epoch from transaction_timestamp())::text";
        PGconn* c = reader.conn;
        QElapsedTimer timer;
        timer.start();
        const qint64 limitMs = qint64(limits.timeoutMs) + 2000;
        if (!PQenterPipelineMode(c)) Fail(nullptr, c, false);
        if (!reader.open || Clock::now() - reader.openedAt > kFresh) {
            Steps open(*this, reader, timer, limitMs);
            if (reader.open) {
                open.SendNamed(reader, "ROLLBACK", 0, nullptr, nullptr, nullptr, nullptr);
                open.Sync();
            }
            reader.open = false;
            open.SendNamed(reader, "BEGIN TRANSACTION ISOLATION LEVEL READ COMMITTED, READ ONLY", 0, nullptr,
                           nullptr, nullptr, nullptr);
            const int start = open.SendNamed(reader, kStart, 0, nullptr, nullptr, nullptr, nullptr);
            open.Sync();
            reader.began.clear();
            open.Read([&](int step, PGresult* r) {
                if (step == start && PQntuples(r) == 1) reader.began = PQgetvalue(r, 0, 1);
            });
            if (open.failed || reader.began.isEmpty()) Fail(open.failed.get(), c, false);
        }
        reader.open = false;

        Steps steps(*this, reader, timer, limitMs);
        const QByteArray timeout = QByteArray::number(qMax(1, limits.timeoutMs));
        const QByteArray message = QByteArray::number(PQbackendPID(c)) + ':' + reader.began + ':' + companies;
        const QByteArray value = companies + '|' + ScopeSignature(key, message).toLatin1();
        const char* scopeValues[] = {timeout.constData(), value.constData()};
        steps.SendNamed(
            reader,
            "SELECT set_config('statement_timeout', $1, true), set_config('morvik.alcance', $2, true)", 2,
            nullptr, scopeValues, nullptr, nullptr);
        // Short statements are kept prepared on the reader; long ones would hold the backend's memory.
        const int statement = text.size() <= 8192
                                  ? steps.SendNamed(reader, text, int(b.values.size()), b.types.data(),
                                                    b.ptrs.data(), b.lengths.data(), b.formats.data())
                                  : steps.Send(text, int(b.values.size()), b.types.data(), b.ptrs.data(),
                                               b.lengths.data(), b.formats.data());
        const int chain =
            steps.SendNamed(reader, "ROLLBACK AND CHAIN", 0, nullptr, nullptr, nullptr, nullptr);
        const int next = steps.SendNamed(reader, kStart, 0, nullptr, nullptr, nullptr, nullptr);
        const std::vector<QByteArray> evicted = std::move(steps.evicted);
        for (const QByteArray& old : evicted)
            steps.Send("DEALLOCATE " + old, 0, nullptr, nullptr, nullptr, nullptr);
        steps.Sync();

        QueryResult out;
        Collected got;
        std::unique_ptr<PGresult, void (*)(PGresult*)> failed(nullptr, PQclear);
        bool chained = false;
        QByteArray nextBegan;
        steps.Read(
            [&](int step, PGresult* r) {
                if (step == chain) chained = PQresultStatus(r) == PGRES_COMMAND_OK;
                if (step == next && PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1)
                    nextBegan = PQgetvalue(r, 0, 1);
            },
            statement,
            [&] {
                PGresult* f = nullptr;
                got = Collect(c, &timer, &limits, &out, &f);
                if (f) failed.reset(f);
                return !got.over;
            });
        if (got.over) {
            // The backend is still sending: the reader is given up, its statement cancelled.
            if (got.overValue) RefuseClientStatement(ClientRefusal::TooLarge);
            if (got.overBytes) RefuseAnswerPastLimit(limits.answerBytes);
            RefuseRowsPastLimit(limits.rowLimit);
        }
        // A failure of the scope's setting or of the statement's preparation.
        if (!failed && steps.failed && steps.failedStep <= statement) failed = std::move(steps.failed);
        // A fault of the protocol or of a prepared statement's name says the reader's own state is off.
        const QString state = Sqlstate(failed ? failed.get() : steps.failed.get());
        const bool sound = !state.startsWith(QLatin1String("08")) && state != QLatin1String("26000");
        if (!failed && !steps.failed) {
            if (chained && !nextBegan.isEmpty() && PQexitPipelineMode(c) == 1) {
                *reusable = true;
                reader.open = true;
                reader.began = nextBegan;
                reader.openedAt = Clock::now();
            }
        } else if (failed && sound && steps.failedStep <= statement) {
            // The statement's transaction is aborted and the rest of its pipeline skipped: the
            // reset on its own, the next statement opening its transaction anew.
            Steps reset(*this, reader, timer, limitMs);
            const int rollback = reset.SendNamed(reader, "ROLLBACK", 0, nullptr, nullptr, nullptr, nullptr);
            reset.Sync();
            const int unlock = reset.SendNamed(reader, "SELECT pg_advisory_unlock_all()", 0, nullptr, nullptr,
                                               nullptr, nullptr);
            for (const QByteArray& old : evicted)
                reset.Send("DEALLOCATE " + old, 0, nullptr, nullptr, nullptr, nullptr);
            for (const QByteArray& old : reset.evicted)
                reset.Send("DEALLOCATE " + old, 0, nullptr, nullptr, nullptr, nullptr);
            reset.Sync();
            bool rolledBack = false, unlocked = false;
            try {
                reset.Read([&](int step, PGresult* r) {
                    if (step == rollback) rolledBack = PQresultStatus(r) == PGRES_COMMAND_OK;
                    if (step == unlock) unlocked = PQresultStatus(r) == PGRES_TUPLES_OK;
                });
            } catch (const DbError&) {
                rolledBack = false; // the reader is given up; the statement's own fault is the answer
            }
            if (rolledBack && unlocked && !reset.failed && PQexitPipelineMode(c) == 1) *reusable = true;
        }
        if (!*reusable) m_catalog.readers->ResetFailed(c);
        if (failed) Fail(failed.get(), c, true, &names);
        Describe(got, &out);
        return out;
    }

    // The commands of one pipeline and the reading of their results in order.
    struct Steps {
        Steps(PgConn& conn, Reader& r, const QElapsedTimer& timer, qint64 limitMs)
            : owner(conn), reader(r), c(r.conn), timer(timer), limitMs(limitMs) {}
        PgConn& owner;
        Reader& reader;
        PGconn* c;
        const QElapsedTimer& timer;
        qint64 limitMs;
        enum Kind { Prepare, Query, SyncPoint };
        std::vector<Kind> kinds;
        std::vector<QByteArray> keys;    // of the statements each Prepare step makes
        std::vector<QByteArray> evicted; // prepared statements to let go at the end
        std::unique_ptr<PGresult, void (*)(PGresult*)> failed{nullptr, PQclear};
        int failedStep = -1;

        int Send(const QByteArray& sql, int n, const unsigned* types, const char* const* values,
                 const int* lengths, const int* formats) {
            if (!PQsendQueryParams(c, sql.constData(), n, types, values, lengths, formats, 0))
                Fail(nullptr, c, false);
            kinds.push_back(Query);
            keys.emplace_back();
            return int(kinds.size()) - 1;
        }
        // The statement prepared once on this reader and executed by name.
        int SendNamed(Reader& r, const QByteArray& sql, int n, const unsigned* types,
                      const char* const* values, const int* lengths, const int* formats) {
            QByteArray k = sql;
            for (int i = 0; i < n; ++i)
                k += ',' + QByteArray::number(types ? types[i] : 0);
            // The name by value: taking the oldest out of the hash below moves its entries, and an
            // iterator kept across it pointed at another statement's name, or at none (the
            // unnamed statement), now and then as the hash's seed fell.
            QByteArray name = r.prepared.value(k);
            if (name.isEmpty()) {
                name = "morvik_" + QByteArray::number(++r.nextStatement);
                if (!PQsendPrepare(c, name.constData(), sql.constData(), n, types)) Fail(nullptr, c, false);
                kinds.push_back(Prepare);
                keys.push_back(k);
                r.prepared.insert(k, name);
                r.order.push_back(k);
                // The oldest go past a bound, beside the few every statement uses.
                while (r.order.size() > 64) {
                    const QByteArray old = r.order.front();
                    r.order.pop_front();
                    evicted.push_back(r.prepared.take(old));
                }
            } else {
                r.order.remove(k);
                r.order.push_back(k);
            }
            if (!PQsendQueryPrepared(c, name.constData(), n, values, lengths, formats, 0))
                Fail(nullptr, c, false);
            kinds.push_back(Query);
            keys.emplace_back();
            return int(kinds.size()) - 1;
        }
        void Sync() {
            if (!PQpipelineSync(c)) Fail(nullptr, c, false);
            kinds.push_back(SyncPoint);
            keys.emplace_back();
        }
        // Every result in order; `rows` reads the results of step `special` itself (false: stop).
        void Read(const std::function<void(int, PGresult*)>& each, int special = -1,
                  const std::function<bool()>& rows = {}) {
            for (size_t i = done; i < kinds.size(); ++i) {
                done = i + 1;
                if (int(i) == special) {
                    PQsetSingleRowMode(c);
                    if (!rows()) return;
                    continue;
                }
                PGresult* r = owner.Next(c, timer, limitMs);
                const ExecStatusType st = PQresultStatus(r);
                // A statement whose preparation failed, or never ran in an aborted pipeline, is not there.
                if (kinds[i] == Prepare && st != PGRES_COMMAND_OK) {
                    reader.prepared.remove(keys[i]);
                    reader.order.remove(keys[i]);
                }
                if (st == PGRES_FATAL_ERROR && !failed) {
                    failed.reset(r);
                    failedStep = int(i);
                    r = nullptr;
                } else if (r) {
                    each(int(i), r);
                }
                PQclear(r);
                if (kinds[i] != SyncPoint) PQclear(owner.Next(c, timer, limitMs)); // the end of its results
            }
        }
        size_t done = 0;
    };

    struct Col {
        unsigned table;
        int att;
        unsigned type;
        QString name;
    };
    struct Collected {
        std::vector<Col> cols;
        std::vector<FieldType> types;
        bool over = false, overBytes = false, overValue = false;
    };

    // The rows of one statement sent in single-row mode, until its end or a limit; a failure is
    // kept in `failed` (the first one) for after the connection is drained.
    Collected Collect(PGconn* c, const QElapsedTimer* timer, const ClientLimits* limits, QueryResult* out,
                      PGresult** failed) {
        Collected got;
        const int rowLimit = limits ? limits->rowLimit : -1;
        const qint64 answerBytes = limits ? limits->answerBytes : -1;
        const qint64 limitMs = limits ? qint64(limits->timeoutMs) + 2000 : 0;
        bool haveFields = false;
        qint64 bytes = 0;
        for (;;) {
            PGresult* r = limits ? Next(c, *timer, limitMs) : PQgetResult(c);
            if (!r) break;
            const ExecStatusType st = PQresultStatus(r);
            if (st == PGRES_SINGLE_TUPLE || st == PGRES_TUPLES_OK) {
                if (!haveFields) {
                    haveFields = true;
                    for (int i = 0; i < PQnfields(r); ++i) {
                        got.cols.push_back({PQftable(r, i), PQftablecol(r, i), PQftype(r, i),
                                            QString::fromUtf8(PQfname(r, i))});
                        got.types.push_back(TypeOfOid(PQftype(r, i)));
                    }
                }
                if (st == PGRES_SINGLE_TUPLE) {
                    if (limits) {
                        for (int i = 0; i < PQnfields(r); ++i) {
                            if (PQgetisnull(r, 0, i)) continue;
                            const qint64 len = PQgetlength(r, 0, i);
                            bytes += len;
                            // Blobs travel as hexadecimal text: two characters a byte.
                            const qint64 value =
                                got.types[size_t(i)] == FieldType::ftBlob ? (len - 2) / 2 : len;
                            if (value > limits->valueBytes) got.overValue = true;
                        }
                        got.overBytes = bytes > answerBytes;
                    }
                    if (got.overValue || got.overBytes || (rowLimit >= 0 && out->rows.size() >= rowLimit)) {
                        got.over = true;
                        PQclear(r);
                        return got;
                    }
                    if (limits) {
                        // Held until the answer is sent, as on SQLite: the value, its text in
                        // UTF-16, its JSON. Past the server's budget the request is answered 503,
                        // and the reader, still receiving, is given up.
                        std::size_t held = 0;
                        for (int i = 0; i < PQnfields(r); ++i)
                            held += std::size_t(PQgetisnull(r, 0, i) ? 8 : PQgetlength(r, 0, i)) * 3 + 32;
                        try {
                            ChargeMemory(held);
                        } catch (...) {
                            PQclear(r);
                            throw;
                        }
                    }
                    QVariantList row;
                    row.reserve(int(got.types.size()));
                    for (int i = 0; i < int(got.types.size()); ++i)
                        row.append(Value(r, i, got.types[size_t(i)]));
                    out->rows.append(std::move(row));
                }
                PQclear(r);
            } else if (st == PGRES_COMMAND_OK || st == PGRES_EMPTY_QUERY || st == PGRES_PIPELINE_ABORTED) {
                PQclear(r); // aborted: the failure that aborted the pipeline is reported instead
            } else if (!*failed) {
                *failed = r;
            } else {
                PQclear(r);
            }
        }
        return got;
    }

    // The names and types of the schema, looked up on the main connection.
    void Describe(const Collected& got, QueryResult* out) {
        for (size_t i = 0; i < got.cols.size(); ++i) {
            wire::FieldMeta m;
            const TableDef* t = nullptr;
            if (const ColumnDef* col = Origin(m_main, got.cols[i].table, got.cols[i].att, &t)) {
                m = MetaOf(*t, *col);
                m.key = false;
            } else {
                m.type = got.types[i];
                // Unquoted names come back folded to lower case.
                m.name =
                    ColumnName(got.cols[i].name == got.cols[i].name.toLower() ? got.cols[i].name.toUpper()
                                                                              : got.cols[i].name);
            }
            out->fields.append(m);
            if (m.type != got.types[i])
                for (QVariantList& row : out->rows)
                    row[int(i)] = Coerce(row[int(i)], m.type);
        }
    }

    QueryResult Run(PGconn* c, const QString& sql, const wire::ParamList& params) {
        QStringList names;
        const QString text = Translate(sql, &names);
        Bound b = BindAll(names, params);
        if (!PQsendQueryParams(c, text.toUtf8().constData(), int(b.values.size()), b.types.data(),
                               b.ptrs.data(), b.lengths.data(), b.formats.data(), 0))
            Fail(nullptr, c, false);
        PQsetSingleRowMode(c);
        QueryResult out;
        PGresult* failed = nullptr;
        const Collected got = Collect(c, nullptr, nullptr, &out, &failed);
        if (failed) {
            Result keep(failed);
            Fail(failed, c, false, &names);
        }
        Describe(got, &out);
        return out;
    }
    static QVariant Value(const PGresult* r, int i, FieldType type) {
        if (PQgetisnull(r, 0, i)) return QVariant();
        const char* v = PQgetvalue(r, 0, i);
        const int len = PQgetlength(r, 0, i);
        if (type == FieldType::ftBlob) {
            size_t n = 0;
            unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(v), &n);
            QByteArray out(reinterpret_cast<const char*>(bytes), qsizetype(n));
            PQfreemem(bytes);
            return out;
        }
        QString s = QString::fromUtf8(v, len);
        // Both backends deliver fixed-width text without its padding.
        if (type == FieldType::ftFixedChar) {
            int e = int(s.size());
            while (e > 0 && s[e - 1] == QLatin1Char(' '))
                --e;
            s.truncate(e);
        }
        if (type == FieldType::ftBoolean) return s == QLatin1String("t");
        return Coerce(s, type);
    }

    QString m_url;
    Catalog& m_catalog;
    PGconn* m_main = nullptr;
    QHash<QString, Checked> m_checked;
    qsizetype m_checkedChars = 0; // of the keys kept
    Checked m_uncached;           // the last one too long to keep, while it runs
};

class PgDb final : public Db {
public:
    explicit PgDb(QString url, PgPoolOptions options) : m_url(std::move(url)) {
        m_catalog.pool = options;
        m_catalog.readers = std::make_unique<ReaderPool>(m_url, options);
        m_free.push_back({std::make_unique<PgConn>(m_url, m_catalog), Clock::now()});
        m_open = 1;
        m_reaper = std::thread([this] { Reap(); });
    }
    ~PgDb() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_reaperWake.notify_all();
        m_reaper.join();
        m_free.clear();
    }

    // A pooled connection, a new one while the pool is under its maximum, or one given back within
    // the wait: requests queue for the database instead of failing at its connection limit.
    ConnHandle Acquire() override {
        std::unique_ptr<PgConn> c;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_free.empty()) {
                c = std::move(m_free.back().conn);
                m_free.pop_back();
            } else if (m_open < m_catalog.pool.maxConnections) {
                ++m_open;
            } else {
                // In turn: a connection given back goes to the request that waited longest, not
                // to whichever request comes next, which would leave some waiting for ever.
                Waiter w;
                m_waiters.push_back(&w);
                const auto until = Clock::now() + std::chrono::milliseconds(m_catalog.pool.waitMs);
                if (!w.cv.wait_until(lock, until, [&] { return w.given || w.slot; })) {
                    m_waiters.erase(std::find(m_waiters.begin(), m_waiters.end(), &w));
                    throw DbError(DbError::Busy, PoolBusyMessage(m_catalog.pool.waitMs / 1000));
                }
                c = std::move(w.given); // empty when given a slot: a new connection
            }
        }
        if (!c) {
            try {
                c = std::make_unique<PgConn>(m_url, m_catalog);
            } catch (...) {
                Closed();
                throw;
            }
        }
        return ConnHandle(c.release(), [this](DbConn* p) {
            auto* pc = static_cast<PgConn*>(p);
            try {
                pc->Rollback();
            } catch (...) {
            }
            if (!pc->Healthy()) {
                delete pc; // a lost server: the next request opens a fresh connection
                Closed();
                return;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_waiters.empty()) {
                Waiter* w = m_waiters.front();
                m_waiters.pop_front();
                w->given.reset(pc);
                w->cv.notify_one();
                return;
            }
            m_free.push_back({std::unique_ptr<PgConn>(pc), Clock::now()});
        });
    }
    Backend Kind() const override { return Backend::Postgres; }

    // Connections the cluster lets ordinary roles open: its maximum less those kept for
    // superusers (and, from PostgreSQL 16, for pg_use_reserved_connections) and those in use.
    QString CapacityWarning() override {
        ConnHandle c = Acquire();
        const QueryResult r = c->Query(
            QStringLiteral(
                "SELECT current_setting('max_connections')::int,"
                " current_setting('superuser_reserved_connections')::int"
                " + coalesce(nullif(current_setting('reserved_connections', true), ''), '0')::int,"
                " (SELECT count(*) FROM pg_catalog.pg_stat_activity WHERE backend_type = 'client backend')"),
            {});
        const int max = r.rows.value(0).value(0).toInt(), reserved = r.rows.value(0).value(1).toInt();
        const int used = r.rows.value(0).value(2).toInt();
        int mine = 0; // already counted among those in use
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            mine = m_open;
        }
        const int room = max - reserved - used + mine;
        const int need = m_catalog.pool.maxConnections + m_catalog.pool.maxReaders + 2;
        if (need <= room) return {};
        return QStringLiteral(
                   "PostgreSQL admite %1 conexiones más (max_connections %2, %3 reservadas, %4 en uso) y "
                   "este "
                   "servidor puede abrir hasta %5 (--pg-connections %6 + --pg-readers %7 + 2); cuando no "
                   "quepan, "
                   "las peticiones esperarán una conexión y fallarán con 503. Reduzca --pg-connections o "
                   "--pg-readers, o aumente max_connections")
            .arg(qMax(0, room))
            .arg(max)
            .arg(reserved)
            .arg(used - mine)
            .arg(need)
            .arg(m_catalog.pool.maxConnections)
            .arg(m_catalog.pool.maxReaders);
    }

    void AfterMigrate(DbConn& c) override {
        const QString role = ReaderRole();
        if (role.contains(QLatin1Char('"')))
            throw DbError(DbError::Other, QStringLiteral("Nombre de rol no válido"));
        const QString quoted = QLatin1Char('"') + role + QLatin1Char('"');
        const bool exists =
            !c.Query(QStringLiteral("SELECT rolname FROM pg_catalog.pg_roles WHERE rolname = :R"),
                     {{QStringLiteral("R"), FieldType::ftString, role}})
                 .rows.isEmpty();
        InTransaction(c, [&] {
            // Before any grant: servers starting together would otherwise update the same catalogue rows.
            c.ExecScript(
                QStringLiteral("SET LOCAL lock_timeout = '60s'; SELECT pg_advisory_xact_lock(74114)"));
            if (!exists) {
                try {
                    c.Savepoint("rol");
                    c.ExecScript(QStringLiteral("CREATE ROLE %1 LOGIN").arg(quoted));
                    c.Release("rol");
                } catch (const DbError&) {
                    c.RollbackTo(
                        "rol"); // another server made it meanwhile, or we may not: the grants below tell
                }
            }
            c.ExecScript(
                QStringLiteral("GRANT CONNECT ON DATABASE \"%1\" TO %2").arg(CurrentDatabase(c), quoted));
            c.ExecScript(QStringLiteral("GRANT USAGE ON SCHEMA public TO %1").arg(quoted));
            for (const TableDef& t : Tables()) {
                const QString sql = t.business ? QStringLiteral("GRANT SELECT ON %1 TO %2")
                                               : QStringLiteral("REVOKE ALL ON %1 FROM %2");
                c.ExecScript(sql.arg(QLatin1String(t.name), quoted));
            }
            c.ExecScript(QStringLiteral("REVOKE ALL ON SG_VERSI FROM %1").arg(quoted));
            ScopeClientStatements(c, quoted);
        });
        DropStaleReaders(c);
        DropOrphanedReaders(c);
    }

private:
    // Row-level security on every table with a company column: the reader role sees the rows of
    // the companies that the server signed into the statement's transaction, no others.
    static void ScopeClientStatements(DbConn& c, const QString& reader) {
        c.ExecScript(QStringLiteral("SET LOCAL lock_timeout = '60s'; SET LOCAL client_min_messages = "
                                    "warning; SELECT pg_advisory_xact_lock(74114)"));
        c.ExecScript(QStringLiteral("CREATE TABLE IF NOT EXISTS SG_CLAVE (VAL_CLAV VARCHAR(128) NOT NULL)"));
        c.ExecScript(
            QStringLiteral("REVOKE ALL ON SG_CLAVE FROM PUBLIC; REVOKE ALL ON SG_CLAVE FROM %1").arg(reader));
        c.ExecScript(QStringLiteral(
            "INSERT INTO SG_CLAVE (VAL_CLAV) SELECT encode(sha256(convert_to(gen_random_uuid()::text || "
            "gen_random_uuid()::text, 'UTF8')), 'hex') WHERE NOT EXISTS (SELECT 1 FROM SG_CLAVE)"));
        const QString schema =
            Quoted(c.Query(QStringLiteral("SELECT current_schema()"), {}).rows.value(0).value(0).toString());
        c.ExecScript(
            QStringLiteral(
                // PL/pgSQL keeps the plan of its statement for the session; an SQL function that
                // may not be inlined is parsed and planned again at every statement.
                "CREATE OR REPLACE FUNCTION %1.morvik_empresas() RETURNS smallint[] LANGUAGE plpgsql STABLE "
                "SECURITY DEFINER"
                " SET search_path = pg_catalog, %1 AS $f$ BEGIN RETURN ("
                " SELECT CASE WHEN encode(sha256(convert_to(k.VAL_CLAV || ':' || pg_backend_pid()::text || "
                "':' ||"
                "   extract(epoch from transaction_timestamp())::text || ':' || split_part(a.v, '|', 1) || "
                "':' || k.VAL_CLAV,"
                "   'UTF8')), 'hex') = split_part(a.v, '|', 2)"
                " THEN string_to_array(split_part(a.v, '|', 1), ',')::smallint[] ELSE '{}'::smallint[] END"
                " FROM SG_CLAVE k, (SELECT coalesce(current_setting('morvik.alcance', true), '') AS v) a); "
                "END $f$")
                .arg(schema));
        c.ExecScript(QStringLiteral("REVOKE ALL ON FUNCTION %1.morvik_empresas() FROM PUBLIC; GRANT EXECUTE "
                                    "ON FUNCTION %1.morvik_empresas() TO %2")
                         .arg(schema, reader));
        // Raised by the wrapper of a client statement for a row past the answer's size.
        c.ExecScript(
            QStringLiteral(
                "CREATE OR REPLACE FUNCTION %1.morvik_fila_excedida() RETURNS boolean LANGUAGE plpgsql"
                " AS $f$ BEGIN RAISE EXCEPTION USING ERRCODE = '54000', MESSAGE = 'row too large';"
                " END $f$; REVOKE ALL ON FUNCTION %1.morvik_fila_excedida() FROM PUBLIC;"
                " GRANT EXECUTE ON FUNCTION %1.morvik_fila_excedida() TO %2")
                .arg(schema, reader));
        for (const QString& t : CompanyScopedTables()) {
            c.ExecScript(
                QStringLiteral(
                    "ALTER TABLE %1 ENABLE ROW LEVEL SECURITY; DROP POLICY IF EXISTS morvik_alcance ON %1;"
                    " CREATE POLICY morvik_alcance ON %1 FOR SELECT TO %2"
                    " USING (COD_EMPR = ANY ((SELECT %3.morvik_empresas())::smallint[]))")
                    .arg(t, reader, schema));
        }
    }

    // Login roles of reader connections that a server left behind when it stopped without closing them.
    static void DropStaleReaders(DbConn& c) {
        const QString prefix = ReaderRole() + QLatin1Char('_');
        const qint64 before = QDateTime::currentSecsSinceEpoch() - 600;
        const QueryResult r = c.Query(
            QStringLiteral(
                "SELECT r.rolname FROM pg_catalog.pg_roles r WHERE starts_with(r.rolname, :P)"
                " AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_stat_activity a WHERE a.usename = r.rolname)"),
            {{QStringLiteral("P"), FieldType::ftString, prefix}});
        for (const QVariantList& row : r.rows) {
            const QString name = row.value(0).toString();
            const QStringList parts = name.mid(prefix.size()).split(QLatin1Char('_'));
            bool ok = false;
            if (parts.size() != 2 || parts[0].toLongLong(&ok) > before || !ok) continue;
            try {
                c.ExecScript(QStringLiteral("DROP ROLE IF EXISTS %1").arg(Quoted(name)));
            } catch (const DbError&) {
            }
        }
    }

    static QString CurrentDatabase(DbConn& c) {
        return c.Query(QStringLiteral("SELECT current_database()"), {}).rows.value(0).value(0).toString();
    }
    using Clock = std::chrono::steady_clock;
    struct Idle {
        std::unique_ptr<PgConn> conn;
        Clock::time_point since;
    };

    // A connection closed, or never opened: its slot goes to the request that waited longest.
    void Closed() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_waiters.empty()) {
            Waiter* w = m_waiters.front();
            m_waiters.pop_front();
            w->slot = true;
            w->cv.notify_one();
            return;
        }
        --m_open;
    }

    // Connections idle past the setting are closed, all but one, so that a quiet server holds
    // almost none of the database's connection slots.
    void Reap() {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto idle = std::chrono::seconds(std::max(1, m_catalog.pool.idleSeconds));
        while (!m_stop) {
            m_reaperWake.wait_for(lock, std::min<Clock::duration>(idle / 2, std::chrono::seconds(5)));
            std::vector<std::unique_ptr<PgConn>> old;
            const auto now = Clock::now();
            // The free list is in order of return, the oldest first.
            while (m_free.size() > 1 && now - m_free.front().since > idle) {
                old.push_back(std::move(m_free.front().conn));
                m_free.erase(m_free.begin());
                --m_open;
            }
            if (old.empty()) {
                lock.unlock();
                m_catalog.readers->CloseIdle(idle);
                lock.lock();
                continue;
            }
            lock.unlock();
            old.clear();
            m_catalog.readers->CloseIdle(idle);
            lock.lock();
        }
    }

    QString m_url;
    Catalog m_catalog;
    std::mutex m_mutex;
    struct Waiter {
        std::condition_variable cv;
        std::unique_ptr<PgConn> given;
        bool slot = false;
    };
    std::deque<Waiter*> m_waiters; // requests waiting for a connection, the longest first
    std::condition_variable m_reaperWake;
    std::vector<Idle> m_free; // oldest first; the newest is handed out first
    int m_open = 0;           // connections open, idle or in use
    bool m_stop = false;
    std::thread m_reaper;
};

} // namespace

namespace {
std::mutex g_poolMutex;
PgPoolOptions g_pool;
} // namespace

void SetPgPoolOptions(const PgPoolOptions& options) {
    std::lock_guard<std::mutex> lock(g_poolMutex);
    g_pool = options;
}

namespace {
// One connection of its own that LISTENs; each notification makes this process's session caches
// read their sessions again. While it is down, the caches' re-check interval still holds.
class PgSessionListener final : public SessionListener {
public:
    explicit PgSessionListener(QString url) : m_url(std::move(url)) {
        m_thread = std::thread([this] { Run(); });
    }
    ~PgSessionListener() override {
        m_stop = true;
        m_thread.join();
    }
    bool Listening() const override { return m_listening; }

private:
    void Run() {
        PGconn* c = nullptr;
        while (!m_stop) {
            if (!c) {
                c = Connect();
                if (!c) {
                    for (int i = 0; i < 20 && !m_stop; ++i) // a second try in 2 s
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    continue;
                }
                AccountsChanged(); // what was announced while no one listened
                m_listening = true;
            }
            pollfd p{PQsocket(c), POLLIN, 0};
            if (::poll(&p, 1, 100) < 0 && errno != EINTR) p.revents = POLLERR;
            if (p.revents == 0) continue;
            if (!PQconsumeInput(c)) {
                m_listening = false;
                PQfinish(c);
                c = nullptr;
                continue;
            }
            bool any = false;
            while (PGnotify* n = PQnotifies(c)) {
                PQfreemem(n);
                any = true;
            }
            if (any) AccountsChanged();
        }
        if (c) PQfinish(c);
    }
    PGconn* Connect() {
        const QByteArray url = m_url.toUtf8();
        const char* keys[] = {"dbname", "application_name", nullptr};
        const char* vals[] = {url.constData(), "mgnpplad-server", nullptr};
        PGconn* c = PQconnectdbParams(keys, vals, 1);
        if (PQstatus(c) == CONNECTION_OK) {
            PGresult* r = PQexec(c, (std::string("LISTEN ") + kSessionChannel).c_str());
            const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
            PQclear(r);
            if (ok) return c;
        }
        PQfinish(c);
        return nullptr;
    }
    QString m_url;
    std::atomic<bool> m_stop{false}, m_listening{false};
    std::thread m_thread;
};
} // namespace

std::unique_ptr<SessionListener> ListenForSessionChanges(const QString& target) {
    if (!IsPostgresUrl(target)) return nullptr;
    return std::make_unique<PgSessionListener>(target);
}

std::unique_ptr<Db> OpenPostgres(const QString& url) {
    PgPoolOptions o;
    {
        std::lock_guard<std::mutex> lock(g_poolMutex);
        o = g_pool;
    }
    return std::make_unique<PgDb>(url, o);
}

} // namespace server
