#pragma once
// One interface over the two backends. A Db hands out pooled connections; a connection is used
// by one request at a time and returns to the pool when its handle goes.
#include "server/Schema.h"
#include "wire/Types.h"

#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <stdexcept>

namespace server {

// A failure of the database, with a message fit for the user. `kind` lets callers tell a
// key violation or a refused statement from the rest.
struct DbError : std::runtime_error {
    enum Kind { Other, Constraint, Refused, Timeout, Busy, DiskFull };
    DbError(Kind k, const QString& message)
        : std::runtime_error(message.toStdString()), kind(k), text(message) {}
    Kind kind;
    QString text;
};

// A result as the backend delivers it, typed from the schema where the column comes from a table.
struct QueryResult {
    QList<wire::FieldMeta> fields;
    QList<QVariantList> rows;
};

// Limits of a statement sent by a client.
struct ClientLimits {
    int rowLimit = 100000;
    int timeoutMs = 10000;
    qint64 answerBytes = qint64(64) * 1024 * 1024; // text and bytes of all the values of one answer
    int valueBytes = 16 * 1024 * 1024;             // one text or blob, read or computed
    int statementBytes = 1024 * 1024;              // the statement's own text
    int likePatternBytes = 1000;                   // a LIKE or GLOB pattern: matching costs text × pattern
    qint64 statementMemoryBytes =
        qint64(128) * 1024 * 1024;                         // SQLite: what the engine holds for the statement
    qint64 statementTempBytes = qint64(512) * 1024 * 1024; // SQLite: its temporary files, in all
};

// A result column's name fit for the answer: a computed column is named after its whole
// expression, which may be as long as the statement.
QString ColumnName(const QString& name);

class DbConn {
public:
    virtual ~DbConn() = default;
    // Server statements: `:NAME` markers bound by name from `params` (case-insensitive).
    virtual QueryResult Query(const QString& sql, const wire::ParamList& params) = 0;
    // Returns the number of rows changed.
    virtual qint64 Exec(const QString& sql, const wire::ParamList& params = {}) = 0;
    // A statement a client sent: one read-only SELECT over the business tables, within `limits`,
    // that sees only the rows of `companies` in the tables with a company column.
    virtual QueryResult ClientQuery(const QString& sql, const wire::ParamList& params,
                                    const ClientLimits& limits, const QList<int>& companies) = 0;
    // Schema changes and other statements without parameters, possibly several.
    virtual void ExecScript(const QString& sql) = 0;

    virtual void Begin() = 0; // a write transaction
    virtual void Commit() = 0;
    virtual void Rollback() = 0;
    virtual void Savepoint(const char* name) = 0;
    virtual void Release(const char* name) = 0;
    virtual void RollbackTo(const char* name) = 0;
    virtual bool TableExists(const QString& table) = 0;
    virtual Backend Kind() const = 0;
};

using ConnHandle = std::unique_ptr<DbConn, std::function<void(DbConn*)>>;

class Db {
public:
    virtual ~Db() = default;
    virtual ConnHandle Acquire() = 0;
    virtual Backend Kind() const = 0;
    // Backend-specific setup after the tables exist (rights of the reader role).
    virtual void AfterMigrate(DbConn&) {}
    // Why the pool may not fit in what the database has left, in a sentence for the log; empty
    // when it fits.
    virtual QString CapacityWarning() { return {}; }
};

// "postgresql://..." or "postgres://..." opens PostgreSQL; anything else is a SQLite file.
std::unique_ptr<Db> OpenDb(const QString& target);
std::unique_ptr<Db> OpenSqlite(const QString& path);
std::unique_ptr<Db> OpenPostgres(const QString& url);

// The PostgreSQL pool of one server process. Each request holds one main connection; a client
// statement also a reader connection, from a pool of their own. Two more: one listens for session
// changes, one makes and drops the reader roles.
// Every request holds a main connection, so readers as many as those: a client statement never
// waits for a reader while it holds one.
struct PgPoolOptions {
    int maxConnections = 16; // main connections
    int maxReaders = 16;     // reader connections (client statements)
    int idleSeconds = 60;    // an idle connection is closed after this, all but one
    int waitMs = 10000;      // a request waits this long for a free connection, then fails with 503
};
// For the databases opened from now on (the server program sets it from its options).
void SetPgPoolOptions(const PgPoolOptions& options);
bool IsPostgresUrl(const QString& target);

// Runs f in a write transaction, committing when it returns and rolling back when it raises.
template <class F> auto InTransaction(DbConn& c, F&& f) {
    c.Begin();
    try {
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            c.Commit();
        } else {
            auto r = f();
            c.Commit();
            return r;
        }
    } catch (...) {
        try {
            c.Rollback();
        } catch (...) {
        }
        throw;
    }
}

// The message of a write the database could not make for want of disk space.
QString DiskFullMessage();

// A statement a client sent: the check both backends make before their own, and the words both
// use when they refuse one or when its answer passes the limits.
// The statement with its line ends normalised; one longer than the limit is refused.
QString CheckClientStatementText(const QString& sql, const ClientLimits& limits);
enum class ClientRefusal { Empty, NotSelect, SeveralStatements, TooLarge };
QString RefusalText(ClientRefusal why); // "Sentencia rechazada: …"
[[noreturn]] void RefuseClientStatement(ClientRefusal why);
[[noreturn]] void RefuseClientStatement(const QString& why);
[[noreturn]] void RefuseRowsPastLimit(int rowLimit);
[[noreturn]] void RefuseAnswerPastLimit(qint64 answerBytes);

// Helpers shared by the backends.
QString NormalizeNewlines(QString sql);
// Value of a named parameter (case-insensitive); nullptr when absent.
const wire::ParamValue* FindParam(const wire::ParamList& params, const QString& name);
// The :NAME markers of a statement, in order of appearance (repeats included), skipping quoted
// text, comments and '::' casts; `positions` gets the offset and length of each marker.
QStringList ParamMarkers(const QString& sql, QList<QPair<int, int>>* positions = nullptr);
// Whether the text after the first statement holds anything but blanks, comments or one ';'.
bool HasTrailingStatement(const QString& rest);
// Converts a backend value to the field's type (text date-times, integers for flags...).
QVariant Coerce(const QVariant& raw, wire::FieldType type);

} // namespace server
