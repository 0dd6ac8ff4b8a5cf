// PostgreSQL backend: the extended protocol with native parameters; statements clients send run
// on a second login, the reader role, which may only SELECT the business tables, in a read-only
// transaction with a statement timeout.
#include "server/Db.h"
#include "server/SessionCache.h"

#include "wire/Codec.h"

#include <libpq-fe.h>
#include <sodium.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QUrl>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <poll.h>
#include <thread>
#include <vector>

namespace server {

namespace {

using wire::FieldType;

constexpr unsigned kBytea = 17;

QString ReaderRole() { return qEnvironmentVariable("MORVIK_PG_READER", QStringLiteral("plantillas_lector")); }

struct TableColumns {
    QString table;
    QHash<int, QString> byAttnum;
};

// Table and column names of result columns, by table oid; shared by the pool's connections.
// Also the key that signs the companies a client statement may see.
struct Catalog {
    std::mutex mutex;
    QHash<unsigned, TableColumns> tables;
    QByteArray scopeKey;
    bool ownReaders = true; // false once the server's role turned out unable to create login roles
    // Reader connections in all, shared by the pool's connections.
    int readers = 0;
    PgPoolOptions pool;
    std::condition_variable readerFreed;
    std::function<bool()> closeIdleReader; // closes the reader of one idle pooled connection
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

[[noreturn]] void Fail(const PGresult* r, PGconn* c, bool client) {
    const QString state = Sqlstate(r);
    const QString msg = QString::fromUtf8(r ? PQresultErrorMessage(r) : PQerrorMessage(c)).trimmed();
    if (state == QLatin1String("23505")) throw DbError(DbError::Constraint, QStringLiteral("Ya existe un registro con la misma llave"));
    if (state == QLatin1String("23502")) {
        const char* col = PQresultErrorField(r, PG_DIAG_COLUMN_NAME);
        throw DbError(DbError::Constraint, QStringLiteral("Falta un valor obligatorio: %1").arg(QString::fromUtf8(col ? col : "?").toUpper()));
    }
    if (state == QLatin1String("23503"))
        throw DbError(DbError::Constraint, QStringLiteral("El registro hace referencia a una plantilla que no existe"));
    if (state.startsWith(QLatin1String("23")))
        throw DbError(DbError::Constraint, QStringLiteral("El registro viola una restricción de la base de datos: %1").arg(msg));
    if (state == QLatin1String("57014")) throw DbError(DbError::Timeout, QStringLiteral("La consulta excedió el tiempo permitido"));
    if (state == QLatin1String("53100")) throw DbError(DbError::DiskFull, DiskFullMessage());
    if (state == QLatin1String("54000"))
        throw DbError(client ? DbError::Refused : DbError::Other, QStringLiteral("Sentencia rechazada: un valor pasa del tamaño permitido"));
    if (state == QLatin1String("40001") || state == QLatin1String("40P01") || state == QLatin1String("55P03"))
        throw DbError(DbError::Busy, QStringLiteral("La base de datos está ocupada; intente de nuevo"));
    if (client) {
        if (state == QLatin1String("42501")) throw DbError(DbError::Refused, QStringLiteral("Sentencia rechazada: %1").arg(msg));
        if (state == QLatin1String("25006"))
            throw DbError(DbError::Refused, QStringLiteral("Sentencia rechazada: solo se admiten consultas SELECT"));
        if (msg.contains(QLatin1String("multiple commands")))
            throw DbError(DbError::Refused, QStringLiteral("Sentencia rechazada: solo se admite una sentencia"));
    }
    throw DbError(DbError::Other, client ? QStringLiteral("Error en la sentencia: %1").arg(msg) : msg);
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
    case 16: return FieldType::ftBoolean;
    case 20: return FieldType::ftLargeint;
    case 21: return FieldType::ftSmallint;
    case 23: return FieldType::ftInteger;
    case 700:
    case 701:
    case 1700: return FieldType::ftFloat;
    case 1042: return FieldType::ftFixedChar;
    case 1043: return FieldType::ftString;
    case 1082:
    case 1114:
    case 1184: return FieldType::ftDateTime;
    case kBytea: return FieldType::ftBlob;
    default: return FieldType::ftString;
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
            while (i < n && sql[i] != QLatin1Char('\n')) ++i;
        } else if (sql.mid(i, 2) == QLatin1String("/*")) {
            const int e = sql.indexOf(QLatin1String("*/"), i + 2);
            i = e < 0 ? n : e + 2;
        } else {
            break;
        }
    }
    int j = i;
    while (j < n && (sql[j].isLetter() || sql[j] == QLatin1Char('_'))) ++j;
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

class PgConn final : public DbConn {
public:
    PgConn(const QString& url, Catalog& catalog) : m_url(url), m_catalog(catalog) { m_main = Connect(false); }
    ~PgConn() override {
        CloseReader();
        PQfinish(m_main);
    }

    QueryResult Query(const QString& sql, const wire::ParamList& params) override { return Run(m_main, sql, params, nullptr); }

    qint64 Exec(const QString& sql, const wire::ParamList& params) override {
        QStringList names;
        const QString text = Translate(sql, &names);
        Bound b = BindAll(names, params);
        Result r(PQexecParams(m_main, text.toUtf8().constData(), int(b.values.size()), b.types.data(), b.ptrs.data(), b.lengths.data(),
                              b.formats.data(), 0));
        const ExecStatusType st = PQresultStatus(r.r);
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) Fail(r.r, m_main, false);
        const char* n = PQcmdTuples(r.r);
        return (n && *n) ? QByteArray(n).toLongLong() : 0;
    }

    QueryResult ClientQuery(const QString& sqlIn, const wire::ParamList& params, const ClientLimits& limits,
                            const QList<int>& companies) override {
        const QString sql = NormalizeNewlines(sqlIn);
        const QString first = FirstWord(sql);
        if (first.isEmpty()) throw DbError(DbError::Refused, QStringLiteral("Sentencia rechazada: la sentencia está vacía"));
        if (first != QLatin1String("SELECT") && first != QLatin1String("WITH"))
            throw DbError(DbError::Refused, QStringLiteral("Sentencia rechazada: solo se admiten consultas SELECT"));
        if (sql.size() > limits.statementBytes)
            throw DbError(DbError::Refused, QStringLiteral("Sentencia rechazada: pasa de %1 bytes").arg(limits.statementBytes));
        if (!m_reader) OpenReader();
        const QByteArray key = ScopeKey();
        try {
            Result begin(PQexec(m_reader, QStringLiteral("BEGIN TRANSACTION READ ONLY; SET LOCAL statement_timeout = %1;"
                                                         " SELECT extract(epoch from transaction_timestamp())::text")
                                              .arg(qMax(1, limits.timeoutMs))
                                              .toUtf8()
                                              .constData()));
            if (PQresultStatus(begin.r) != PGRES_TUPLES_OK || PQntuples(begin.r) != 1) Fail(begin.r, m_reader, false);
            QStringList list;
            for (int c : companies) list.append(QString::number(c));
            const QByteArray scope = list.join(QLatin1Char(',')).toLatin1();
            const QByteArray message =
                QByteArray::number(PQbackendPID(m_reader)) + ':' + QByteArray(PQgetvalue(begin.r, 0, 0)) + ':' + scope;
            const QByteArray value = scope + '|' + ScopeSignature(key, message).toLatin1();
            const char* values[] = {value.constData()};
            Result set(PQexecParams(m_reader, "SELECT set_config('morvik.alcance', $1, true)", 1, nullptr, values, nullptr,
                                    nullptr, 0));
            if (PQresultStatus(set.r) != PGRES_TUPLES_OK) Fail(set.r, m_reader, false);
            m_readerUsed = std::chrono::steady_clock::now();
            QueryResult out = Run(m_reader, sql, params, &limits);
            EndClientStatement();
            return out;
        } catch (...) {
            EndClientStatement();
            throw;
        }
    }

    void ExecScript(const QString& sql) override { Simple(m_main, sql); }
    void Begin() override { Simple(m_main, QStringLiteral("BEGIN")); }
    void Commit() override { Simple(m_main, QStringLiteral("COMMIT")); }
    void Rollback() override {
        if (PQtransactionStatus(m_main) != PQTRANS_IDLE) Simple(m_main, QStringLiteral("ROLLBACK"));
    }
    void Savepoint(const char* name) override { Simple(m_main, QStringLiteral("SAVEPOINT %1").arg(QLatin1String(name))); }
    void Release(const char* name) override { Simple(m_main, QStringLiteral("RELEASE SAVEPOINT %1").arg(QLatin1String(name))); }
    void RollbackTo(const char* name) override {
        Simple(m_main, QStringLiteral("ROLLBACK TO SAVEPOINT %1; RELEASE SAVEPOINT %1").arg(QLatin1String(name)));
    }
    bool TableExists(const QString& table) override {
        return !Query(QStringLiteral("SELECT tablename FROM pg_catalog.pg_tables WHERE schemaname = current_schema() AND upper(tablename) = upper(:T)"),
                      {{QStringLiteral("T"), FieldType::ftString, table}})
                    .rows.isEmpty();
    }
    Backend Kind() const override { return Backend::Postgres; }
    bool Healthy() const { return PQstatus(m_main) == CONNECTION_OK && (!m_reader || PQstatus(m_reader) == CONNECTION_OK); }

private:
    struct Bound {
        std::vector<QByteArray> values;
        std::vector<const char*> ptrs;
        std::vector<int> lengths, formats;
        std::vector<unsigned> types;
    };

    // Nothing a client statement did outlives it on the pooled connection: not its transaction,
    // nor a session advisory lock, nor a setting.
    void EndClientStatement() {
        if (!m_reader) return;
        // Two statements: DISCARD ALL may not run inside the block a multi-statement string makes.
        for (const char* sql : {"ROLLBACK", "DISCARD ALL"}) {
            Result r(PQexec(m_reader, sql));
            if (PQresultStatus(r.r) != PGRES_COMMAND_OK) {
                CloseReader();
                return;
            }
        }
    }

    // Each pooled connection reads as a login role of its own, a member of the reader role, so
    // the users of two connections can neither see nor end each other's statements.
    void OpenReader() {
        ReserveReader();
        try {
            OpenReaderConnection();
        } catch (...) {
            ReleaseReader();
            throw;
        }
    }

    // A slot among the pool's readers: a free one, one an idle connection gives up, or one freed
    // within the wait.
    void ReserveReader() {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(m_catalog.pool.waitMs);
        std::unique_lock<std::mutex> lock(m_catalog.mutex);
        while (m_catalog.readers >= m_catalog.pool.maxReaders) {
            if (m_catalog.closeIdleReader) {
                lock.unlock();
                const bool freed = m_catalog.closeIdleReader();
                lock.lock();
                if (freed) continue;
            }
            if (m_catalog.readerFreed.wait_until(lock, std::min(until, std::chrono::steady_clock::now() +
                                                                           std::chrono::milliseconds(200))) ==
                    std::cv_status::timeout &&
                std::chrono::steady_clock::now() >= until)
                throw DbError(DbError::Busy, PoolBusyMessage(m_catalog.pool.waitMs / 1000));
        }
        ++m_catalog.readers;
    }
    void ReleaseReader() {
        {
            std::lock_guard<std::mutex> lock(m_catalog.mutex);
            --m_catalog.readers;
        }
        m_catalog.readerFreed.notify_one();
    }

    void OpenReaderConnection() {
        bool own = false;
        {
            std::lock_guard<std::mutex> lock(m_catalog.mutex);
            own = m_catalog.ownReaders;
        }
        if (own) {
            const QString name = QStringLiteral("%1_%2_%3")
                                     .arg(ReaderRole())
                                     .arg(QDateTime::currentSecsSinceEpoch())
                                     .arg(QString::fromLatin1(QByteArray::number(randombytes_random(), 16)));
            QByteArray secret(24, Qt::Uninitialized);
            randombytes_buf(secret.data(), size_t(secret.size()));
            const QByteArray password = secret.toHex();
            // Only the password's verifier travels to the server, so no log can show the password.
            char* verifier =
                PQencryptPasswordConn(m_main, password.constData(), name.toUtf8().constData(), nullptr);
            Result r(PQexec(
                m_main,
                QStringLiteral("CREATE ROLE %1 LOGIN INHERIT CONNECTION LIMIT 1 PASSWORD '%2' IN ROLE %3")
                    .arg(Quoted(name), QString::fromLatin1(verifier ? verifier : ""), Quoted(ReaderRole()))
                    .toUtf8()
                    .constData()));
            PQfreemem(verifier);
            if (PQresultStatus(r.r) == PGRES_COMMAND_OK) {
                try {
                    m_reader = Connect(true, name.toUtf8(), password);
                    m_readerRole = name;
                    return;
                } catch (...) {
                    DropRole(name);
                    throw;
                }
            }
            if (Sqlstate(r.r) != QLatin1String("42501")) Fail(r.r, m_main, false);
            std::lock_guard<std::mutex> lock(m_catalog.mutex);
            if (m_catalog.ownReaders)
                std::fprintf(stderr,
                             "mgnpplad-server: the database role may not create login roles; client "
                             "statements share the role %s\n",
                             ReaderRole().toUtf8().constData());
            m_catalog.ownReaders = false;
        }
        m_reader = Connect(true, ReaderRole().toUtf8(), qgetenv("MORVIK_PG_READER_PASSWORD"));
    }

public:
    bool HasReader() const { return m_reader != nullptr; }
    std::chrono::steady_clock::time_point ReaderUsed() const { return m_readerUsed; }
    void CloseReader() {
        if (m_reader) {
            PQfinish(m_reader);
            ReleaseReader();
        }
        m_reader = nullptr;
        if (!m_readerRole.isEmpty()) DropRole(m_readerRole);
        m_readerRole.clear();
    }

private:
    void DropRole(const QString& name) {
        if (PQstatus(m_main) != CONNECTION_OK || PQtransactionStatus(m_main) != PQTRANS_IDLE) return;
        PQclear(
            PQexec(m_main, QStringLiteral("DROP ROLE IF EXISTS %1").arg(Quoted(name)).toUtf8().constData()));
    }

    QByteArray ScopeKey() {
        {
            std::lock_guard<std::mutex> lock(m_catalog.mutex);
            if (!m_catalog.scopeKey.isEmpty()) return m_catalog.scopeKey;
        }
        const QueryResult r = Query(QStringLiteral("SELECT VAL_CLAV FROM SG_CLAVE"), {});
        const QByteArray key = r.rows.value(0).value(0).toString().toLatin1();
        if (key.isEmpty())
            throw DbError(
                DbError::Other,
                QStringLiteral(
                    "La base de datos no tiene la clave de las consultas; ejecute plantillas db init"));
        std::lock_guard<std::mutex> lock(m_catalog.mutex);
        m_catalog.scopeKey = key;
        return key;
    }

    PGconn* Connect(bool reader, const QByteArray& role = QByteArray(),
                    const QByteArray& password = QByteArray()) {
        const QByteArray url = m_url.toUtf8();
        std::vector<const char*> keys{"dbname", "application_name"}, vals{url.constData(), "mgnpplad-server"};
        if (reader) {
            keys.push_back("user");
            vals.push_back(role.constData());
            if (!password.isEmpty()) {
                keys.push_back("password");
                vals.push_back(password.constData());
            }
            // The session's defaults, so that DISCARD ALL after each statement comes back to them.
            keys.push_back("client_encoding");
            vals.push_back("UTF8");
            keys.push_back("options");
            vals.push_back("-c datestyle=ISO,YMD -c extra_float_digits=3");
        }
        keys.push_back(nullptr);
        vals.push_back(nullptr);
        PGconn* c = PQconnectdbParams(keys.data(), vals.data(), 1);
        if (PQstatus(c) != CONNECTION_OK) {
            const QString msg = QString::fromUtf8(PQerrorMessage(c)).trimmed();
            PQfinish(c);
            throw DbError(DbError::Other, reader ? QStringLiteral("No se pudo conectar con PostgreSQL como %1: %2").arg(ReaderRole(), msg)
                                                 : QStringLiteral("No se pudo conectar con PostgreSQL: %1").arg(msg));
        }
        Result r(PQexec(c, "SET client_encoding = 'UTF8'; SET datestyle = 'ISO, YMD'; SET extra_float_digits = 3"));
        return c;
    }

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
            if (!p) throw DbError(DbError::Refused, QStringLiteral("Falta el valor del parámetro %1").arg(names[i]));
            const QVariant v = p->type == FieldType::ftUnknown ? p->value : Coerce(p->value, p->type);
            const size_t k = size_t(i);
            if (!v.isValid() || v.isNull()) {
                b.ptrs[k] = nullptr;
                continue;
            }
            switch (v.metaType().id()) {
            case QMetaType::Bool: b.values[k] = v.toBool() ? "true" : "false"; break;
            case QMetaType::Double:
            case QMetaType::Float: b.values[k] = QByteArray::number(v.toDouble(), 'g', 17); break;
            case QMetaType::QDateTime: b.values[k] = v.toDateTime().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8(); break;
            case QMetaType::QByteArray:
                b.values[k] = v.toByteArray();
                b.formats[k] = 1;
                b.types[k] = kBytea;
                break;
            default: b.values[k] = v.toString().toUtf8();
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
            Result cr(PQexecParams(c, "SELECT c.relname, a.attnum, a.attname FROM pg_catalog.pg_class c"
                                      " JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid WHERE c.oid = $1 AND a.attnum > 0",
                                   1, nullptr, v, nullptr, nullptr, 0));
            if (PQresultStatus(cr.r) != PGRES_TUPLES_OK) return nullptr;
            for (int k = 0; k < PQntuples(cr.r); ++k) {
                tc.table = QString::fromUtf8(PQgetvalue(cr.r, k, 0));
                tc.byAttnum.insert(QByteArray(PQgetvalue(cr.r, k, 1)).toInt(), QString::fromUtf8(PQgetvalue(cr.r, k, 2)));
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

    void DropReader() {
        if (!m_reader) return;
        // A cancel asks the backend to stop; closing frees this worker whatever it does.
        if (PGcancel* cancel = PQgetCancel(m_reader)) {
            char err[256];
            PQcancel(cancel, err, sizeof err);
            PQfreeCancel(cancel);
        }
        CloseReader();
    }

    QueryResult Run(PGconn* c, const QString& sql, const wire::ParamList& params, const ClientLimits* limits) {
        const bool client = limits != nullptr;
        const int rowLimit = limits ? limits->rowLimit : -1;
        const qint64 answerBytes = limits ? limits->answerBytes : -1;
        QElapsedTimer timer;
        timer.start();
        QStringList names;
        const QString text = Translate(sql, &names);
        Bound b = BindAll(names, params);
        if (!PQsendQueryParams(c, text.toUtf8().constData(), int(b.values.size()), b.types.data(), b.ptrs.data(), b.lengths.data(),
                               b.formats.data(), 0))
            Fail(nullptr, c, client);
        // Row by row, so a statement past the row limit is stopped instead of filling memory.
        PQsetSingleRowMode(c);
        QueryResult out;
        struct Col {
            unsigned table;
            int att;
            unsigned type;
            QString name;
        };
        std::vector<Col> cols;
        std::vector<FieldType> types;
        bool haveFields = false, overLimit = false, overBytes = false;
        qint64 bytes = 0;
        PGresult* failed = nullptr;
        for (;;) {
            if (client && !WaitReady(c, timer, qint64(limits->timeoutMs) + 2000)) {
                PQclear(failed);
                DropReader();
                throw DbError(DbError::Timeout, QStringLiteral("La consulta excedió el tiempo permitido"));
            }
            PGresult* r = PQgetResult(c);
            if (!r) break;
            const ExecStatusType st = PQresultStatus(r);
            if (st == PGRES_SINGLE_TUPLE || st == PGRES_TUPLES_OK) {
                if (!haveFields) {
                    haveFields = true;
                    for (int i = 0; i < PQnfields(r); ++i) {
                        cols.push_back({PQftable(r, i), PQftablecol(r, i), PQftype(r, i), QString::fromUtf8(PQfname(r, i))});
                        types.push_back(TypeOfOid(PQftype(r, i)));
                    }
                }
                if (st == PGRES_SINGLE_TUPLE && !overLimit) {
                    if (answerBytes >= 0) {
                        for (int i = 0; i < PQnfields(r); ++i) bytes += PQgetisnull(r, 0, i) ? 0 : PQgetlength(r, 0, i);
                        overBytes = bytes > answerBytes;
                    }
                    if (overBytes || (rowLimit >= 0 && out.rows.size() >= rowLimit)) {
                        overLimit = true;
                        PQclear(r);
                        break;
                    } else {
                        QVariantList row;
                        row.reserve(int(types.size()));
                        for (int i = 0; i < int(types.size()); ++i) row.append(Value(r, i, types[size_t(i)]));
                        out.rows.append(std::move(row));
                    }
                }
                PQclear(r);
            } else if (st == PGRES_COMMAND_OK || st == PGRES_EMPTY_QUERY) {
                PQclear(r);
            } else {
                if (!failed) failed = r;
                else PQclear(r);
            }
        }
        if (overLimit) {
            PQclear(failed);
            // Dropping the connection ends the statement on the server; a cancel request could
            // arrive late and hit the next statement instead.
            if (c == m_reader) CloseReader();
            if (overBytes)
                throw DbError(DbError::Refused,
                              QStringLiteral("La consulta devuelve más de %1 MB; acote las filas o las columnas").arg(answerBytes >> 20));
            throw DbError(DbError::Refused, QStringLiteral("La consulta devuelve más de %1 filas").arg(rowLimit));
        }
        if (failed) {
            Result keep(failed);
            Fail(failed, c, client);
        }
        // The names and types of the schema, looked up once the connection is free again.
        for (size_t i = 0; i < cols.size(); ++i) {
            wire::FieldMeta m;
            const TableDef* t = nullptr;
            if (const ColumnDef* col = Origin(c, cols[i].table, cols[i].att, &t)) {
                m = MetaOf(*t, *col);
                m.key = false;
            } else {
                m.type = types[i];
                // Unquoted names come back folded to lower case.
                m.name = ColumnName(cols[i].name == cols[i].name.toLower() ? cols[i].name.toUpper() : cols[i].name);
            }
            out.fields.append(m);
            if (m.type != types[i])
                for (QVariantList& row : out.rows) row[int(i)] = Coerce(row[int(i)], m.type);
        }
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
            while (e > 0 && s[e - 1] == QLatin1Char(' ')) --e;
            s.truncate(e);
        }
        if (type == FieldType::ftBoolean) return s == QLatin1String("t");
        return Coerce(s, type);
    }

    QString m_url;
    Catalog& m_catalog;
    PGconn* m_main = nullptr;
    PGconn* m_reader = nullptr;
    QString m_readerRole;
    std::chrono::steady_clock::time_point m_readerUsed;
};

class PgDb final : public Db {
public:
    explicit PgDb(QString url, PgPoolOptions options) : m_url(std::move(url)) {
        m_catalog.pool = options;
        m_catalog.closeIdleReader = [this] { return CloseIdleReader(); };
        m_free.push_back({std::make_unique<PgConn>(m_url, m_catalog), Clock::now()});
        m_open = 1;
        m_reaper = std::thread([this] { Reap(); });
    }
    ~PgDb() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_reaper.join();
        m_free.clear(); // before the catalog they count their readers in
    }

    // A pooled connection, a new one while the pool is under its maximum, or one given back within
    // the wait: requests queue for the database instead of failing at its connection limit.
    ConnHandle Acquire() override {
        std::unique_ptr<PgConn> c;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            const auto until = Clock::now() + std::chrono::milliseconds(m_catalog.pool.waitMs);
            while (m_free.empty() && m_open >= m_catalog.pool.maxConnections)
                if (m_changed.wait_until(lock, until) == std::cv_status::timeout && m_free.empty() &&
                    m_open >= m_catalog.pool.maxConnections)
                    throw DbError(DbError::Busy, PoolBusyMessage(m_catalog.pool.waitMs / 1000));
            if (!m_free.empty()) {
                c = std::move(m_free.back().conn);
                m_free.pop_back();
            } else {
                ++m_open;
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
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_free.push_back({std::unique_ptr<PgConn>(pc), Clock::now()});
            }
            m_changed.notify_one();
        });
    }
    Backend Kind() const override { return Backend::Postgres; }

    void AfterMigrate(DbConn& c) override {
        const QString role = ReaderRole();
        if (role.contains(QLatin1Char('"'))) throw DbError(DbError::Other, QStringLiteral("Nombre de rol no válido"));
        const QString quoted = QLatin1Char('"') + role + QLatin1Char('"');
        const bool exists = !c.Query(QStringLiteral("SELECT rolname FROM pg_catalog.pg_roles WHERE rolname = :R"),
                                     {{QStringLiteral("R"), FieldType::ftString, role}})
                                 .rows.isEmpty();
        InTransaction(c, [&] {
            // Before any grant: servers starting together would otherwise update the same catalogue rows.
            c.ExecScript(QStringLiteral("SET LOCAL lock_timeout = '60s'; SELECT pg_advisory_xact_lock(74114)"));
            if (!exists) {
                try {
                    c.Savepoint("rol");
                    c.ExecScript(QStringLiteral("CREATE ROLE %1 LOGIN").arg(quoted));
                    c.Release("rol");
                } catch (const DbError&) {
                    c.RollbackTo("rol"); // another server made it meanwhile, or we may not: the grants below tell
                }
            }
            c.ExecScript(QStringLiteral("GRANT CONNECT ON DATABASE \"%1\" TO %2").arg(CurrentDatabase(c), quoted));
            c.ExecScript(QStringLiteral("GRANT USAGE ON SCHEMA public TO %1").arg(quoted));
            for (const TableDef& t : Tables()) {
                const QString sql = t.business ? QStringLiteral("GRANT SELECT ON %1 TO %2") : QStringLiteral("REVOKE ALL ON %1 FROM %2");
                c.ExecScript(sql.arg(QLatin1String(t.name), quoted));
            }
            c.ExecScript(QStringLiteral("REVOKE ALL ON SG_VERSI FROM %1").arg(quoted));
            ScopeClientStatements(c, quoted);
        });
        DropStaleReaders(c);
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
                "CREATE OR REPLACE FUNCTION %1.morvik_empresas() RETURNS smallint[] LANGUAGE sql STABLE "
                "SECURITY DEFINER"
                " SET search_path = pg_catalog, %1 AS $f$"
                " SELECT CASE WHEN encode(sha256(convert_to(k.VAL_CLAV || ':' || pg_backend_pid()::text || "
                "':' ||"
                "   extract(epoch from transaction_timestamp())::text || ':' || split_part(a.v, '|', 1) || "
                "':' || k.VAL_CLAV,"
                "   'UTF8')), 'hex') = split_part(a.v, '|', 2)"
                " THEN string_to_array(split_part(a.v, '|', 1), ',')::smallint[] ELSE '{}'::smallint[] END"
                " FROM SG_CLAVE k, (SELECT coalesce(current_setting('morvik.alcance', true), '') AS v) a $f$")
                .arg(schema));
        c.ExecScript(QStringLiteral("REVOKE ALL ON FUNCTION %1.morvik_empresas() FROM PUBLIC; GRANT EXECUTE "
                                    "ON FUNCTION %1.morvik_empresas() TO %2")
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

    void Closed() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            --m_open;
        }
        m_changed.notify_one();
    }

    // The reader of the connection idle the longest, closed for a request that needs one.
    bool CloseIdleReader() {
        std::unique_ptr<PgConn> c;
        Clock::time_point since;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (size_t i = 0; i < m_free.size(); ++i)
                if (m_free[i].conn->HasReader()) {
                    c = std::move(m_free[i].conn);
                    since = m_free[i].since;
                    m_free.erase(m_free.begin() + qsizetype(i));
                    break;
                }
        }
        if (!c) return false;
        c->CloseReader();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_free.insert(m_free.begin(), {std::move(c), since});
        }
        m_changed.notify_one();
        return true;
    }

    // Connections idle past the setting are closed, all but one, so that a quiet server holds
    // almost none of the database's connection slots.
    void Reap() {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto idle = std::chrono::seconds(std::max(1, m_catalog.pool.idleSeconds));
        while (!m_stop) {
            m_changed.wait_for(lock, std::min<Clock::duration>(idle / 2, std::chrono::seconds(5)));
            std::vector<std::unique_ptr<PgConn>> old;
            const auto now = Clock::now();
            // The free list is in order of return, the oldest first.
            while (m_free.size() > 1 && now - m_free.front().since > idle) {
                old.push_back(std::move(m_free.front().conn));
                m_free.erase(m_free.begin());
                --m_open;
            }
            // The one kept gives up its reader too.
            for (Idle& i : m_free)
                if (i.conn->HasReader() && now - i.conn->ReaderUsed() > idle) i.conn->CloseReader();
            if (old.empty()) continue;
            lock.unlock();
            old.clear();
            m_changed.notify_all();
            lock.lock();
        }
    }

    QString m_url;
    Catalog m_catalog;
    std::mutex m_mutex;
    std::condition_variable m_changed;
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
    explicit PgSessionListener(QString url) : m_url(std::move(url)) { m_thread = std::thread([this] { Run(); }); }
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
