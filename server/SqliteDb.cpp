// SQLite backend: one file in WAL mode, a pool of connections, and a sandbox for the
// statements clients send (authorizer + read-only check + time and row limits).
#define SQLITE_ENABLE_COLUMN_METADATA 1
#include "server/Db.h"
#include "server/MemoryBudget.h"
#include "server/SqliteMemory.h"
#include "server/SqliteText.h"

#include "wire/Codec.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace server {

namespace {

using wire::FieldType;

const QSet<QString>& AllowedFunctions() {
    // Pure functions only: nothing that reads files, loads code or builds huge values.
    static const QSet<QString> f = {
        "abs",    "avg",       "coalesce",  "count",   "date",    "datetime", "group_concat", "ifnull",
        "iif",    "instr",     "julianday", "length",  "like",    "lower",    "ltrim",        "max",
        "min",    "nullif",    "printf",    "format",  "replace", "round",    "rtrim",        "strftime",
        "substr", "substring", "sum",       "time",    "total",   "trim",     "typeof",       "upper",
        "cast",   "char",      "hex",       "unicode", "sign",    "glob",     "concat",       "concat_ws"};
    return f;
}

const QSet<QString>& ReadableTables() {
    static const QSet<QString> t = [] {
        QSet<QString> s;
        for (const QString& n : BusinessTables())
            s.insert(n.toUpper());
        return s;
    }();
    return t;
}

const QSet<QString>& ScopedTables() {
    static const QSet<QString> t = [] {
        QSet<QString> s;
        for (const QString& n : CompanyScopedTables())
            s.insert(n.toUpper());
        return s;
    }();
    return t;
}

// The companies whose rows the reader connection's views show, rewritten before each statement.
constexpr const char* kScopeTable = "SG_ALCANCE";

struct Sandbox {
    QString refused; // what the authorizer turned down, for the message
    bool sawSelect = false;
};

int SandboxAuthorizer(void* ctx, int action, const char* a1, const char* a2, const char* db,
                      const char* view) {
    Sandbox* box = *static_cast<Sandbox**>(ctx);
    if (!box) return SQLITE_OK; // the server's own statements
    switch (action) {
    case SQLITE_SELECT:
        box->sawSelect = true;
        return SQLITE_OK;
    case SQLITE_RECURSIVE:
        return SQLITE_OK;
    case SQLITE_READ: {
        const QString table = QString::fromUtf8(a1 ? a1 : "").toUpper();
        const QString via = QString::fromUtf8(view ? view : "").toUpper();
        const bool inMain = db && qstrcmp(db, "main") == 0, inTemp = db && qstrcmp(db, "temp") == 0;
        // A table with a company column is read only through the temporary view of the same
        // name that shadows it, which keeps the granted companies' rows.
        if (ScopedTables().contains(table) && (inTemp || (inMain && via == table))) return SQLITE_OK;
        if (!ScopedTables().contains(table) && ReadableTables().contains(table) && (inMain || !db))
            return SQLITE_OK;
        if (table == QLatin1String(kScopeTable) && ScopedTables().contains(via)) return SQLITE_OK;
        if (box->refused.isEmpty())
            box->refused =
                QStringLiteral("la tabla %1 no se puede consultar").arg(QString::fromUtf8(a1 ? a1 : "?"));
        return SQLITE_DENY;
    }
    case SQLITE_FUNCTION:
        if (a2 && AllowedFunctions().contains(QString::fromUtf8(a2).toLower())) return SQLITE_OK;
        if (box->refused.isEmpty())
            box->refused =
                QStringLiteral("la función %1 no está permitida").arg(QString::fromUtf8(a2 ? a2 : "?"));
        return SQLITE_DENY;
    default:
        if (box->refused.isEmpty()) box->refused = QStringLiteral("solo se admiten consultas SELECT");
        return SQLITE_DENY;
    }
}

struct Deadline {
    QElapsedTimer timer;
    qint64 limitMs = 0;
    bool expired = false;
};

// Interrupts a statement still running at its time limit: the progress handler runs only between
// operations, and some operations (a sort, a large scan step) run long on their own.
// Arming and disarming touch only the connection's own slot: one lock for every statement of
// every connection was where concurrent requests queued.
class Watchdog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::int64_t kNone = INT64_MAX;
    // The handle of one connection, known to the watchdog from Register to Unregister.
    struct Slot {
        sqlite3* db = nullptr;
        std::mutex mutex;                    // held while the watchdog interrupts, and by Disarm
        std::atomic<std::int64_t> at{kNone}; // the armed limit, in steady-clock ticks
    };
    static Watchdog& Instance() {
        static Watchdog* w = new Watchdog; // never destroyed: connections may outlive static destruction
        return *w;
    }
    void Register(Slot* s) {
        std::lock_guard<std::mutex> lock(m_slotsMutex);
        m_slots.push_back(s);
    }
    void Unregister(Slot* s) { // after this, the slot and its handle are never touched again
        std::lock_guard<std::mutex> lock(m_slotsMutex);
        m_slots.erase(std::find(m_slots.begin(), m_slots.end(), s));
    }
    void Arm(Slot& s, Clock::time_point at) {
        const std::int64_t t = at.time_since_epoch().count();
        s.at.store(t);
        // Waking the thread for a limit later than the one it waits for would cost every
        // statement two thread switches; it sees this one when it wakes.
        if (t < m_waitingUntil.load()) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_wake.notify_one();
        }
    }
    void Disarm(Slot& s) { // after this, the statement armed is never interrupted
        std::lock_guard<std::mutex> lock(s.mutex);
        s.at.store(kNone);
    }

private:
    Watchdog() {
        m_thread = std::thread([this] { Run(); });
    }
    // Interrupts what is due (when `interrupt`); returns the earliest limit still to come, or kNone.
    std::int64_t Sweep(bool interrupt) {
        const std::int64_t now = Clock::now().time_since_epoch().count();
        std::int64_t next = kNone;
        std::lock_guard<std::mutex> lock(m_slotsMutex);
        for (Slot* s : m_slots) {
            std::int64_t at = s->at.load();
            if (at <= now && interrupt) {
                std::lock_guard<std::mutex> held(s->mutex);
                at = s->at.load(); // disarmed, or armed again for a later statement, meanwhile
                if (at <= now) {
                    sqlite3_interrupt(s->db);
                    s->at.store(kNone);
                    continue;
                }
            }
            next = std::min(next, at);
        }
        return next;
    }
    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_waitingUntil.store(INT64_MIN); // awake: an Arm now needs no wake
            std::int64_t next = Sweep(true);
            m_waitingUntil.store(next);
            // A limit armed during the sweep by an Arm that saw the thread awake shows here.
            next = std::min(next, Sweep(false));
            m_waitingUntil.store(next);
            if (next == kNone)
                m_wake.wait(lock);
            else
                m_wake.wait_until(lock, Clock::time_point(Clock::duration(next)));
        }
    }
    std::mutex m_mutex; // of the thread's sleep
    std::condition_variable m_wake;
    std::mutex m_slotsMutex;
    std::vector<Slot*> m_slots;
    // The limit the thread sleeps until (kNone: none); INT64_MIN while it is awake.
    std::atomic<std::int64_t> m_waitingUntil{INT64_MIN};
    std::thread m_thread;
};

int ProgressCheck(void* ctx) {
    auto* d = static_cast<Deadline*>(ctx);
    if (d->timer.elapsed() > d->limitMs) {
        d->expired = true;
        return 1;
    }
    return 0;
}

FieldType TypeFromDecl(const char* decl) {
    if (!decl) return FieldType::ftUnknown;
    const QString d = QString::fromUtf8(decl).toUpper();
    if (d.startsWith(QLatin1String("SMALLINT"))) return FieldType::ftSmallint;
    if (d.startsWith(QLatin1String("BIGINT"))) return FieldType::ftLargeint;
    if (d.contains(QLatin1String("INT"))) return FieldType::ftInteger;
    if (d.startsWith(QLatin1String("CHAR"))) return FieldType::ftFixedChar;
    if (d.contains(QLatin1String("CHAR"))) return FieldType::ftString;
    if (d.contains(QLatin1String("TEXT"))) return FieldType::ftMemo;
    if (d.contains(QLatin1String("REAL")) || d.contains(QLatin1String("DOUB")) ||
        d.contains(QLatin1String("FLOA")))
        return FieldType::ftFloat;
    if (d.contains(QLatin1String("TIME")) || d.contains(QLatin1String("DATE"))) return FieldType::ftDateTime;
    if (d.contains(QLatin1String("BLOB"))) return FieldType::ftBlob;
    return FieldType::ftUnknown;
}

FieldType TypeFromValue(int sqliteType) {
    switch (sqliteType) {
    case SQLITE_INTEGER:
        return FieldType::ftInteger;
    case SQLITE_FLOAT:
        return FieldType::ftFloat;
    case SQLITE_BLOB:
        return FieldType::ftBlob;
    default:
        return FieldType::ftString;
    }
}

QString ConstraintMessage(const QString& detail) {
    if (detail.contains(QLatin1String("FOREIGN KEY")))
        return QStringLiteral("El registro hace referencia a una plantilla que no existe");
    if (detail.contains(QLatin1String("NOT NULL"))) {
        const QString col = detail.section(QLatin1Char(':'), 1).trimmed();
        return QStringLiteral("Falta un valor obligatorio: %1").arg(col);
    }
    if (detail.contains(QLatin1String("UNIQUE")) || detail.contains(QLatin1String("PRIMARY")))
        return QStringLiteral("Ya existe un registro con la misma llave");
    return QStringLiteral("El registro viola una restricción de la base de datos: %1").arg(detail);
}

// SQLite's own upper() and lower() change only ASCII letters, so a search for "ción" would miss
// "TERMINACIÓN"; PostgreSQL's change every letter. These make the two backends agree.
void CaseFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv, bool upper) {
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const QString s = QString::fromUtf8(text, sqlite3_value_bytes(argv[0]));
    const QByteArray out = (upper ? s.toUpper() : s.toLower()).toUtf8();
    sqlite3_result_text(ctx, out.constData(), int(out.size()), SQLITE_TRANSIENT);
}
void UpperFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    CaseFunction(ctx, argc, argv, true);
}

// Decodes into `out`, kept by the caller between calls: LIKE runs once per row.
void CodePoints(const unsigned char* s, int n, std::u32string& out) {
    out.clear();
    out.reserve(size_t(n));
    for (int i = 0; i < n;) {
        char32_t c = s[i];
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra) c &= (0x3F >> extra);
        ++i;
        while (extra-- > 0 && i < n && (s[i] & 0xC0) == 0x80)
            c = (c << 6) | (s[i++] & 0x3F);
        out.push_back(c);
    }
}

char32_t FoldAscii(char32_t c) {
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}
void LowerFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    CaseFunction(ctx, argc, argv, false);
}

// Whether the statement names the schema "main" (bare or quoted), outside texts and comments:
// the one way past the views that shadow the tables.
bool NamesMainSchema(const QString& s) {
    const int n = int(s.size());
    auto isName = [](QChar c) {
        return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
    };
    for (int i = 0; i < n;) {
        const QChar c = s[i];
        if (c == QLatin1Char('\'')) {
            int j = i + 1;
            while (j < n && !(s[j] == c && !(j + 1 < n && s[j + 1] == c)))
                j += s[j] == c ? 2 : 1;
            i = j + 1;
        } else if (c == QLatin1Char('-') && i + 1 < n && s[i + 1] == QLatin1Char('-')) {
            while (i < n && s[i] != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('/') && i + 1 < n && s[i + 1] == QLatin1Char('*')) {
            const int e = int(s.indexOf(QLatin1String("*/"), i + 2));
            i = e < 0 ? n : e + 2;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('[')) {
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            QString name;
            int j = i + 1;
            for (; j < n; ++j) {
                if (s[j] != close) {
                    name += s[j];
                    continue;
                }
                if (close != QLatin1Char(']') && j + 1 < n && s[j + 1] == close) {
                    name += close;
                    ++j;
                    continue;
                }
                break;
            }
            if (name.compare(QLatin1String("main"), Qt::CaseInsensitive) == 0) return true;
            i = j + 1;
        } else if (isName(c)) {
            int j = i;
            while (j < n && isName(s[j]))
                ++j;
            if (s.mid(i, j - i).compare(QLatin1String("main"), Qt::CaseInsensitive) == 0) return true;
            i = j;
        } else {
            ++i;
        }
    }
    return false;
}

class SqliteConn;
void LikeFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv);

class SqliteConn final : public DbConn {
public:
    Deadline* RunningDeadline() const { return m_deadline; }

    explicit SqliteConn(const QString& path) : m_path(path) {
        m_db = OpenHandle(path, true);
        ExecScript(
            QStringLiteral("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;"));
    }
    ~SqliteConn() override {
        for (auto& [sql, st] : m_cache)
            sqlite3_finalize(st);
        for (auto& [sql, st] : m_clientCache)
            sqlite3_finalize(st);
        if (m_scopeClear) sqlite3_finalize(m_scopeClear);
        if (m_scopeAdd) sqlite3_finalize(m_scopeAdd);
        if (m_reader) {
            Watchdog::Instance().Unregister(&m_watch);
            sqlite3_close_v2(m_reader);
        }
        sqlite3_close_v2(m_db);
    }

    QueryResult Query(const QString& sql, const wire::ParamList& params) override {
        Reuse st(Cached(sql));
        Bind(st.stmt, params);
        return Fetch(st.stmt, -1, nullptr);
    }

    qint64 Exec(const QString& sql, const wire::ParamList& params) override {
        Reuse st(Cached(sql));
        Bind(st.stmt, params);
        int rc;
        while ((rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) Fail(rc);
        return sqlite3_changes64(m_db);
    }

    QueryResult ClientQuery(const QString& sqlIn, const wire::ParamList& params, const ClientLimits& limits,
                            const QList<int>& companies) override {
        const QString sql = CheckClientStatementText(sqlIn, limits);
        SetScope(companies);
        // The engine's own limits; this handle runs nothing but client statements.
        sqlite3_limit(m_reader, SQLITE_LIMIT_LENGTH, limits.valueBytes);
        sqlite3_limit(m_reader, SQLITE_LIMIT_SQL_LENGTH, limits.statementBytes);
        sqlite3_limit(m_reader, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, limits.likePatternBytes);
        sqlite3_limit(m_reader, SQLITE_LIMIT_EXPR_DEPTH, 200);
        sqlite3_limit(m_reader, SQLITE_LIMIT_COMPOUND_SELECT, 50);
        Sandbox box;
        // Active while the client's statement is prepared and run (it may be prepared again while it runs).
        struct Activate {
            Sandbox*& slot;
            Activate(Sandbox*& s, Sandbox* b) : slot(s) { slot = b; }
            ~Activate() { slot = nullptr; }
        } active(m_box, &box);
        SqliteStatementMemory memory(std::size_t(limits.statementMemoryBytes), CurrentCharge(),
                                     limits.statementTempBytes);
        memory.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.timeoutMs);
        try {
            return RunClientStatement(sql, params, limits, box);
        } catch (const DbError&) {
            if (memory.Refused() == SqliteStatementMemory::PastLimit)
                throw DbError(
                    DbError::Refused,
                    QStringLiteral(
                        "La consulta necesita más de %1 MB de memoria; acote las filas o las columnas")
                        .arg(limits.statementMemoryBytes >> 20));
            if (memory.Refused() == SqliteStatementMemory::PastBudget) throw MemoryExhausted();
            if (memory.Refused() == SqliteStatementMemory::PastDeadline)
                throw DbError(DbError::Timeout, QStringLiteral("La consulta excedió el tiempo permitido"));
            if (memory.Refused() == SqliteStatementMemory::PastTempLimit)
                throw DbError(DbError::Refused,
                              QStringLiteral("La consulta necesita más de %1 MB de archivos temporales; "
                                             "acote las filas o las columnas")
                                  .arg(limits.statementTempBytes >> 20));
            throw;
        }
    }

    QueryResult RunClientStatement(const QString& sql, const wire::ParamList& params,
                                   const ClientLimits& limits, Sandbox& box) {
        const std::string key = sql.toStdString();
        sqlite3_stmt* raw = nullptr;
        Stmt uncached;
        if (auto it = m_clientCache.find(key); it != m_clientCache.end()) {
            raw = it->second; // passed the checks below when it was prepared
        } else {
            // A statement's text alone decides this: one in the cache passed it.
            if (NamesMainSchema(sql))
                RefuseClientStatement(QStringLiteral("la tabla main no se puede consultar"));
            Stmt st;
            QString tail;
            try {
                st = Prepare(m_reader, sql, &tail);
            } catch (const DbError& e) {
                if (!box.refused.isEmpty()) RefuseClientStatement(box.refused);
                throw;
            }
            if (!st) RefuseClientStatement(ClientRefusal::Empty);
            if (HasTrailingStatement(tail)) RefuseClientStatement(ClientRefusal::SeveralStatements);
            // The authorizer alone lets some writers through, and the read-only flag alone some readers
            // of what is not ours: both must agree.
            if (!sqlite3_stmt_readonly(st.get()) || !box.sawSelect || sqlite3_stmt_isexplain(st.get()))
                RefuseClientStatement(ClientRefusal::NotSelect);
            if (m_clientCache.size() >= 200 || m_clientCacheBytes + key.size() > kClientCacheBytes) {
                for (auto& [k, c] : m_clientCache)
                    sqlite3_finalize(c);
                m_clientCache.clear();
                m_clientCacheBytes = 0;
            }
            if (key.size() <= kClientCacheBytes / 16) {
                raw = st.release();
                m_clientCache.emplace(key, raw);
                m_clientCacheBytes += key.size();
            } else {
                uncached = std::move(st); // a long statement is rare: kept only while it runs
                raw = uncached.get();
            }
        }
        Reuse used(raw);
        Bind(raw, params);
        Deadline d;
        d.limitMs = limits.timeoutMs;
        d.timer.start();
        sqlite3_progress_handler(m_reader, 1000, ProgressCheck, &d);
        m_deadline = &d;
        Watchdog::Instance().Arm(m_watch, std::chrono::steady_clock::now() +
                                              std::chrono::milliseconds(limits.timeoutMs));
        struct Done {
            SqliteConn& c;
            ~Done() {
                Watchdog::Instance().Disarm(c.m_watch);
                sqlite3_progress_handler(c.m_reader, 0, nullptr, nullptr);
                c.m_deadline = nullptr;
            }
        } done{*this};
        return Fetch(raw, limits.rowLimit, &d, limits.answerBytes);
    }

    void ExecScript(const QString& sql) override {
        char* err = nullptr;
        const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &err);
        if (rc != SQLITE_OK) {
            const QString msg = QString::fromUtf8(err ? err : sqlite3_errstr(rc));
            sqlite3_free(err);
            // A commit is where a full disk usually shows.
            const int primary = rc & 0xff;
            if (primary == SQLITE_FULL || (primary == SQLITE_IOERR && sqlite3_system_errno(m_db) == ENOSPC))
                throw DbError(DbError::DiskFull, DiskFullMessage());
            if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
                throw DbError(DbError::Busy,
                              QStringLiteral("La base de datos está ocupada; intente de nuevo"));
            throw DbError(DbError::Other, msg);
        }
    }

    void Begin() override { ExecScript(QStringLiteral("BEGIN IMMEDIATE")); }
    void Commit() override { ExecScript(QStringLiteral("COMMIT")); }
    void Rollback() override {
        if (!sqlite3_get_autocommit(m_db)) ExecScript(QStringLiteral("ROLLBACK"));
    }
    void Savepoint(const char* name) override {
        ExecScript(QStringLiteral("SAVEPOINT %1").arg(QLatin1String(name)));
    }
    void Release(const char* name) override {
        ExecScript(QStringLiteral("RELEASE %1").arg(QLatin1String(name)));
    }
    void RollbackTo(const char* name) override {
        ExecScript(QStringLiteral("ROLLBACK TO %1; RELEASE %1").arg(QLatin1String(name)));
    }
    Backend Kind() const override { return Backend::Sqlite; }
    bool TableExists(const QString& table) override {
        QueryResult r = Query(
            QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND upper(name) = upper(:T)"),
            {{QStringLiteral("T"), FieldType::ftString, table}});
        return !r.rows.isEmpty();
    }

private:
    struct Finalize {
        void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
    };
    using Stmt = std::unique_ptr<sqlite3_stmt, Finalize>;

    // A cached statement, handed back reset and unbound however its use ends.
    struct Reuse {
        explicit Reuse(sqlite3_stmt* s) : stmt(s) {}
        ~Reuse() {
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
        }
        sqlite3_stmt* stmt;
    };

    sqlite3* OpenHandle(const QString& path, bool create, const char* vfs = nullptr) {
        sqlite3* h = nullptr;
        const int rc = sqlite3_open_v2(
            path.toUtf8().constData(), &h,
            SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX, vfs);
        if (rc != SQLITE_OK) {
            const QString msg = h ? QString::fromUtf8(sqlite3_errmsg(h)) : QStringLiteral("sin memoria");
            sqlite3_close(h);
            throw DbError(DbError::Other,
                          QStringLiteral("No se pudo abrir la base de datos %1: %2").arg(path, msg));
        }
        sqlite3_extended_result_codes(h, 1);
        sqlite3_busy_timeout(h, 10000);
        sqlite3_db_config(h, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(h, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
        sqlite3_db_config(h, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
        sqlite3_create_function(h, "upper", 1, flags, nullptr, UpperFunction, nullptr, nullptr);
        sqlite3_create_function(h, "lower", 1, flags, nullptr, LowerFunction, nullptr, nullptr);
        // SQLite's own LIKE cannot be stopped inside one call, and costs text length times pattern length.
        sqlite3_create_function(h, "like", 2, flags, this, LikeFunction, nullptr, nullptr);
        sqlite3_create_function(h, "like", 3, flags, this, LikeFunction, nullptr, nullptr);
        // Installed for good: changing the authorizer would expire every cached statement.
        sqlite3_set_authorizer(h, SandboxAuthorizer, &m_box);
        return h;
    }

    // Client statements run on a second handle of their own, where a temporary view shadows each
    // table with a company column: an unqualified name resolves to temp first, and the server's
    // own statements on the main handle never see the views.
    void OpenReader() {
        sqlite3* h = OpenHandle(m_path, false, kStatementVfs);
        QString script =
            // Sorts, DISTINCT and temporary results spill to files past the cache, rather than
            // growing in memory for as long as the time limit lets them.
            QStringLiteral("PRAGMA temp_store=FILE; PRAGMA cache_size=-4096; "
                           "CREATE TEMP TABLE %1 (COD_EMPR INTEGER PRIMARY KEY);")
                .arg(QLatin1String(kScopeTable));
        for (const QString& t : CompanyScopedTables())
            script += QStringLiteral("CREATE TEMP VIEW %1 AS SELECT * FROM main.%1 WHERE COD_EMPR IN (SELECT "
                                     "COD_EMPR FROM temp.%2);")
                          .arg(t, QLatin1String(kScopeTable));
        char* err = nullptr;
        if (sqlite3_exec(h, script.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK ||
            sqlite3_prepare_v3(h, "DELETE FROM temp.SG_ALCANCE", -1, SQLITE_PREPARE_PERSISTENT, &m_scopeClear,
                               nullptr) != SQLITE_OK ||
            sqlite3_prepare_v3(h, "INSERT OR IGNORE INTO temp.SG_ALCANCE (COD_EMPR) VALUES (?)", -1,
                               SQLITE_PREPARE_PERSISTENT, &m_scopeAdd, nullptr) != SQLITE_OK) {
            const QString msg = QString::fromUtf8(err ? err : sqlite3_errmsg(h));
            sqlite3_free(err);
            sqlite3_finalize(m_scopeClear);
            sqlite3_finalize(m_scopeAdd);
            m_scopeClear = m_scopeAdd = nullptr;
            sqlite3_close_v2(h);
            throw DbError(DbError::Other,
                          QStringLiteral("No se pudo preparar la conexión de consultas: %1").arg(msg));
        }
        RegisterLinearTextFunctions(
            h,
            [](void* c) {
                Deadline* d = static_cast<SqliteConn*>(c)->RunningDeadline();
                return d && (d->expired = d->expired || d->timer.elapsed() > d->limitMs);
            },
            this);
        m_reader = h;
        m_watch.db = h;
        Watchdog::Instance().Register(&m_watch);
    }

    // Written only when the companies change: a session's requests mostly come back to the same
    // connection, and two writes of the table were a third of a short request.
    void SetScope(const QList<int>& companies) {
        if (!m_reader) OpenReader();
        if (m_scopeValid && m_scope == companies) return;
        m_scopeValid = false; // until every write below has been made
        auto step = [&](sqlite3_stmt* st) {
            const int rc = sqlite3_step(st);
            sqlite3_reset(st);
            if (rc != SQLITE_DONE) Fail(rc, QString(), m_reader);
        };
        step(m_scopeClear);
        for (int c : companies) {
            sqlite3_bind_int(m_scopeAdd, 1, c);
            step(m_scopeAdd);
        }
        m_scope = companies;
        m_scopeValid = true;
    }

    // The server's own statements repeat; parsing them again would cost most of a request.
    sqlite3_stmt* Cached(const QString& sql) {
        const std::string key = sql.toStdString();
        auto it = m_cache.find(key);
        if (it != m_cache.end()) return it->second;
        if (m_cache.size() >= 200) {
            for (auto& [k, st] : m_cache)
                sqlite3_finalize(st);
            m_cache.clear();
        }
        sqlite3_stmt* raw = nullptr;
        const int rc =
            sqlite3_prepare_v3(m_db, key.data(), int(key.size()), SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(raw);
            Fail(rc, QStringLiteral("Error en la sentencia"));
        }
        if (!raw) throw DbError(DbError::Other, QStringLiteral("Sentencia vacía"));
        m_cache.emplace(key, raw);
        return raw;
    }
    std::unordered_map<std::string, sqlite3_stmt*> m_cache, m_clientCache;
    static constexpr size_t kClientCacheBytes = 4 * 1024 * 1024; // statement texts kept prepared, in all
    size_t m_clientCacheBytes = 0;
    Sandbox* m_box = nullptr;
    Deadline* m_deadline = nullptr; // of the client statement running, for the functions it calls
    QString m_path;
    sqlite3* m_reader = nullptr;
    Watchdog::Slot m_watch; // of m_reader, registered while it is open
    sqlite3_stmt* m_scopeClear = nullptr;
    sqlite3_stmt* m_scopeAdd = nullptr;
    QList<int> m_scope; // what the scope table holds, when m_scopeValid
    bool m_scopeValid = false;

    [[noreturn]] void Fail(int rc, const QString& context = QString(), sqlite3* db = nullptr) {
        const QString msg = QString::fromUtf8(sqlite3_errmsg(db ? db : m_db));
        const int primary = rc & 0xff;
        if (primary == SQLITE_CONSTRAINT) throw DbError(DbError::Constraint, ConstraintMessage(msg));
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
            throw DbError(DbError::Busy, QStringLiteral("La base de datos está ocupada; intente de nuevo"));
        if (primary == SQLITE_INTERRUPT)
            throw DbError(DbError::Timeout, QStringLiteral("La consulta excedió el tiempo permitido"));
        if (primary == SQLITE_FULL ||
            (primary == SQLITE_IOERR && sqlite3_system_errno(db ? db : m_db) == ENOSPC))
            throw DbError(DbError::DiskFull, DiskFullMessage());
        if (msg.contains(QLatin1String("pattern too complex")))
            RefuseClientStatement(
                QStringLiteral("un patrón de LIKE o GLOB pasa de %1 bytes")
                    .arg(sqlite3_limit(db ? db : m_db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)));
        if (primary == SQLITE_TOOBIG) RefuseClientStatement(ClientRefusal::TooLarge);
        throw DbError(DbError::Other, context.isEmpty() ? msg : context + QStringLiteral(": ") + msg);
    }

    Stmt Prepare(sqlite3* db, const QString& sql, QString* tail) {
        const QByteArray utf8 = sql.toUtf8();
        sqlite3_stmt* raw = nullptr;
        const char* rest = nullptr;
        const int rc = sqlite3_prepare_v3(db, utf8.constData(), int(utf8.size()), 0, &raw, &rest);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(raw);
            Fail(rc, QStringLiteral("Error en la sentencia"), db);
        }
        if (tail) *tail = rest ? QString::fromUtf8(rest) : QString();
        return Stmt(raw);
    }

    void Bind(sqlite3_stmt* st, const wire::ParamList& params) {
        const int n = sqlite3_bind_parameter_count(st);
        for (int i = 1; i <= n; ++i) {
            const char* name = sqlite3_bind_parameter_name(st, i);
            if (!name)
                throw DbError(DbError::Refused,
                              QStringLiteral("Los parámetros deben tener nombre (:NOMBRE)"));
            const QString pname = QString::fromUtf8(name + 1);
            const wire::ParamValue* p = FindParam(params, pname);
            if (!p)
                throw DbError(DbError::Refused, QStringLiteral("Falta el valor del parámetro %1").arg(pname));
            BindValue(st, i, p->type == FieldType::ftUnknown ? p->value : Coerce(p->value, p->type));
        }
    }

    void BindValue(sqlite3_stmt* st, int i, const QVariant& v) {
        int rc = SQLITE_OK;
        if (!v.isValid() || v.isNull()) {
            rc = sqlite3_bind_null(st, i);
        } else {
            switch (v.metaType().id()) {
            case QMetaType::Bool:
                rc = sqlite3_bind_int(st, i, v.toBool() ? 1 : 0);
                break;
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::Short:
            case QMetaType::UShort:
            case QMetaType::Long:
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
                rc = sqlite3_bind_int64(st, i, v.toLongLong());
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                rc = sqlite3_bind_double(st, i, v.toDouble());
                break;
            case QMetaType::QByteArray: {
                const QByteArray b = v.toByteArray();
                rc = sqlite3_bind_blob64(st, i, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
                break;
            }
            case QMetaType::QDateTime: {
                const QByteArray t = wire::DateTimeToText(v.toDateTime()).toUtf8();
                rc = sqlite3_bind_text64(st, i, t.constData(), sqlite3_uint64(t.size()), SQLITE_TRANSIENT,
                                         SQLITE_UTF8);
                break;
            }
            default: {
                const QByteArray t = v.toString().toUtf8();
                rc = sqlite3_bind_text64(st, i, t.constData(), sqlite3_uint64(t.size()), SQLITE_TRANSIENT,
                                         SQLITE_UTF8);
            }
            }
        }
        if (rc != SQLITE_OK) Fail(rc, QString(), sqlite3_db_handle(st));
    }

    QueryResult Fetch(sqlite3_stmt* st, int rowLimit, Deadline* deadline, qint64 answerBytes = -1) {
        QueryResult r;
        qint64 bytes = 0;
        // A cached statement prepared before a schema change is prepared again by its first step:
        // its columns are read after it, or a "SELECT *" would keep the old ones.
        int rc = sqlite3_step(st);
        const int n = sqlite3_column_count(st);
        std::vector<bool> guessed(size_t(n), false);
        for (int i = 0; i < n; ++i) {
            wire::FieldMeta m;
            const char* table = sqlite3_column_table_name(st, i);
            const char* origin = sqlite3_column_origin_name(st, i);
            const TableDef* t = table ? FindTable(QString::fromUtf8(table)) : nullptr;
            const ColumnDef* c = (t && origin) ? t->Column(QString::fromUtf8(origin)) : nullptr;
            if (c) {
                m = MetaOf(*t, *c);
                m.key = false;
            } else {
                m.type = TypeFromDecl(sqlite3_column_decltype(st, i));
                guessed[size_t(i)] = m.type == FieldType::ftUnknown;
            }
            m.name = ColumnName(QString::fromUtf8(sqlite3_column_name(st, i)));
            r.fields.append(m);
        }
        for (; rc == SQLITE_ROW; rc = sqlite3_step(st)) {
            if (rowLimit >= 0 && r.rows.size() >= rowLimit) RefuseRowsPastLimit(rowLimit);
            QVariantList row;
            row.reserve(n);
            for (int i = 0; i < n; ++i) {
                const int type = sqlite3_column_type(st, i);
                if (guessed[size_t(i)] && type != SQLITE_NULL) {
                    r.fields[i].type = TypeFromValue(type);
                    guessed[size_t(i)] = false;
                }
                if (answerBytes >= 0) {
                    const int size =
                        type == SQLITE_TEXT || type == SQLITE_BLOB ? sqlite3_column_bytes(st, i) : 8;
                    bytes += size;
                    if (bytes > answerBytes) RefuseAnswerPastLimit(answerBytes);
                    // Held until the answer is sent: the value, its text in UTF-16, its JSON.
                    ChargeMemory(std::size_t(size) * 3 + 32);
                }
                QVariant raw;
                switch (type) {
                case SQLITE_INTEGER:
                    raw = qlonglong(sqlite3_column_int64(st, i));
                    break;
                case SQLITE_FLOAT:
                    raw = sqlite3_column_double(st, i);
                    break;
                case SQLITE_TEXT:
                    raw = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                                            sqlite3_column_bytes(st, i));
                    break;
                case SQLITE_BLOB:
                    raw = QByteArray(static_cast<const char*>(sqlite3_column_blob(st, i)),
                                     sqlite3_column_bytes(st, i));
                    break;
                default:
                    break;
                }
                row.append(raw);
            }
            r.rows.append(std::move(row));
        }
        if (rc != SQLITE_DONE) {
            if (deadline && deadline->expired)
                throw DbError(DbError::Timeout, QStringLiteral("La consulta excedió el tiempo permitido"));
            Fail(rc, QString(), sqlite3_db_handle(st));
        }
        // Columns that never held a value: text, so the client still builds a field.
        for (int i = 0; i < n; ++i)
            if (guessed[size_t(i)]) r.fields[i].type = FieldType::ftString;
        for (QVariantList& row : r.rows)
            for (int i = 0; i < n; ++i)
                row[i] = Coerce(row[i], r.fields[i].type);
        return r;
    }

    sqlite3* m_db = nullptr;
};

// LIKE as SQLite's own (% and _, ASCII letters without case, an optional escape character), in
// time linear in the text for each % of the pattern, and stopped at the statement's time limit.
void LikeFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    for (int i = 0; i < argc; ++i)
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    sqlite3* db = sqlite3_context_db_handle(ctx);
    const unsigned char* pattern = sqlite3_value_text(argv[0]);
    const int patternBytes = sqlite3_value_bytes(argv[0]);
    if (patternBytes > sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1))
        return sqlite3_result_error(ctx, "LIKE or GLOB pattern too complex", -1);
    thread_local std::u32string p, s;
    struct Shrink { // a worker keeps no large text after the call
        ~Shrink() {
            if (s.capacity() > (1u << 16)) std::u32string().swap(s);
            if (p.capacity() > (1u << 16)) std::u32string().swap(p);
        }
    } shrink;
    CodePoints(pattern, patternBytes, p);
    const unsigned char* text = sqlite3_value_text(argv[1]);
    CodePoints(text, sqlite3_value_bytes(argv[1]), s);
    char32_t escape = 0;
    bool hasEscape = false;
    if (argc == 3) {
        const unsigned char* e = sqlite3_value_text(argv[2]);
        std::u32string esc;
        CodePoints(e, sqlite3_value_bytes(argv[2]), esc);
        if (esc.size() != 1)
            return sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
        escape = esc[0];
        hasEscape = true;
    }
    Deadline* deadline = static_cast<SqliteConn*>(sqlite3_user_data(ctx))->RunningDeadline();
    if (deadline && deadline->timer.elapsed() > deadline->limitMs) { // one of many calls in one row
        deadline->expired = true;
        return sqlite3_result_error_code(ctx, SQLITE_INTERRUPT);
    }
    // Greedy matching that backs up only to the last %: enough for % and _.
    size_t pi = 0, si = 0, starP = std::u32string::npos, starS = 0;
    quint64 steps = 0;
    while (si < s.size()) {
        if ((++steps & 0xFFFF) == 0 && deadline && deadline->timer.elapsed() > deadline->limitMs) {
            deadline->expired = true;
            return sqlite3_result_error_code(ctx, SQLITE_INTERRUPT);
        }
        const bool escaped = hasEscape && pi + 1 < p.size() && p[pi] == escape;
        if (pi < p.size() && !escaped && p[pi] == U'%') {
            starP = ++pi;
            starS = si;
            continue;
        }
        if (pi < p.size()) {
            const char32_t c = escaped ? p[pi + 1] : p[pi];
            if ((!escaped && c == U'_') || FoldAscii(c) == FoldAscii(s[si])) {
                pi += escaped ? 2 : 1;
                ++si;
                continue;
            }
        }
        if (starP == std::u32string::npos) return sqlite3_result_int(ctx, 0);
        pi = starP;
        si = ++starS;
    }
    while (pi < p.size() && p[pi] == U'%')
        ++pi;
    sqlite3_result_int(ctx, pi == p.size() ? 1 : 0);
}

// The database holds the password and token hashes: made readable by its owner only. SQLite
// gives the write-ahead log and its index the mode of the database file. A file made before
// loses what its group and others could do with it, as new files have.
void ProtectFiles(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const QByteArray file = name + suffix;
        struct stat st;
        if (::stat(file.constData(), &st) == 0 && (st.st_mode & 0077) && st.st_uid == ::geteuid())
            ::chmod(file.constData(), st.st_mode & 0700);
    }
}

class SqliteDb final : public Db {
public:
    explicit SqliteDb(QString path) : m_path(std::move(path)) {
        // The library's memory statistics take one process-wide lock on every allocation, which
        // concurrent requests queue on; nothing here reads them. Only possible before its first use.
        static const bool configured = [] {
            if (!InstallSqliteAllocator())
                std::fprintf(
                    stderr, "mgnpplad-server: SQLite was in use: client statements' memory is not bounded\n");
            const bool ok = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
            RegisterStatementVfs(); // initializes SQLite: after the configuration
            return ok;
        }();
        (void)configured;
        ProtectFiles(m_path);
        // Open one connection now so a bad path fails at start, not at the first request.
        m_free.push_back(std::make_unique<SqliteConn>(m_path));
    }

    ConnHandle Acquire() override {
        std::unique_ptr<DbConn> c;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_free.empty()) {
                c = std::move(m_free.back());
                m_free.pop_back();
            }
        }
        if (!c) c = std::make_unique<SqliteConn>(m_path);
        return ConnHandle(c.release(), [this](DbConn* p) {
            try {
                p->Rollback(); // nothing left open for the next request
            } catch (...) {
                delete p;
                return;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_free.push_back(std::unique_ptr<DbConn>(p));
        });
    }
    Backend Kind() const override { return Backend::Sqlite; }

private:
    QString m_path;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<DbConn>> m_free;
};

} // namespace

std::unique_ptr<Db> OpenSqlite(const QString& path) {
    return std::make_unique<SqliteDb>(path);
}

} // namespace server
