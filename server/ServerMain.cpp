#include "server/ServerMain.h"

#include <QFile>

#include "server/Demo.h"
#include "server/Embedded.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <malloc.h>
#include <pthread.h>

namespace server {

void AddServerOptions(CLI::App& app, ServerOptions& o, bool withDb) {
    o.http.port = kDefaultPort;
    if (withDb)
        app.add_option("--db", o.db, "database file or postgresql:// URL (default: the demo database)");
    app.add_option("--port", o.http.port, "port to listen on (0: any free port)")->capture_default_str();
    app.add_option("--bind", o.http.bind, "address to listen on; anything but loopback needs TLS")
        ->capture_default_str();
    app.add_option("--tls-cert", o.http.tlsCert, "TLS certificate (PEM)");
    app.add_option("--tls-key", o.http.tlsKey, "TLS private key (PEM)");
    app.add_option("--threads", o.http.threads,
                   "workers: requests worked on at once (idle and slow connections hold none)")
        ->check(CLI::Range(1, 1024))
        ->capture_default_str();
    app.add_option("--keep-alive", o.http.keepAliveSeconds,
                   "seconds an idle connection, or one sending its headers, stays open without a byte")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    app.add_option("--read-timeout", o.http.readTimeoutSeconds,
                   "seconds a request body may stop arriving before the request is dropped")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    app.add_option("--head-timeout", o.http.headTimeoutSeconds,
                   "seconds within which a request's headers must be whole, however they trickle "
                   "(on a kept-alive connection, after the keep-alive)")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    app.add_option("--max-waiting-connections", o.http.maxWaitingConnections,
                   "connections waiting for their headers at once; past it a new one ends the one "
                   "waiting longest (0: no limit)")
        ->check(CLI::Range(0, 1000000))
        ->capture_default_str();
    app.add_option("--max-connections", o.http.maxConnections, "open connections in all")
        ->check(CLI::Range(1, 1000000))
        ->capture_default_str();
    app.add_option("--max-connections-per-address", o.http.maxConnectionsPerAddress,
                   "open connections from one client address (0: no limit, e.g. behind a load balancer)")
        ->check(CLI::Range(0, 1000000))
        ->capture_default_str();
    app.add_option("--backlog", o.http.backlog, "connections the kernel queues before they are accepted")
        ->check(CLI::Range(1, 65535))
        ->capture_default_str();
    app.add_option("--max-login-body", o.http.maxAnonymousBody,
                   "bytes of a login, or of any request before its session is checked")
        ->check(CLI::Range(std::size_t(1024), std::size_t(1) << 30))
        ->capture_default_str();
    app.add_option("--max-body", o.http.maxBody, "bytes of a request of a valid session")
        ->check(CLI::Range(std::size_t(1024), std::size_t(1) << 34))
        ->capture_default_str();
    app.add_option("--memory-budget", o.http.memoryBudget,
                   "bytes all requests may hold at once (bodies, answers being built, statements' "
                   "working memory); a request past it is 503 (0: no limit)")
        ->check(CLI::Range(std::size_t(0), std::size_t(1) << 40))
        ->capture_default_str();
    ClientLimits& l = o.dispatch.limits;
    app.add_option("--statement-timeout-ms", l.timeoutMs, "time limit of a statement a client sends")
        ->check(CLI::Range(100, 3600000))
        ->capture_default_str();
    app.add_option("--max-rows", l.rowLimit, "rows of a statement a client sends; more is an error, not a cut")
        ->check(CLI::Range(1, 100000000))
        ->capture_default_str();
    app.add_option("--max-answer-bytes", l.answerBytes, "bytes of the values of one answer to a client statement")
        ->check(CLI::Range(qint64(1024), qint64(1) << 36))
        ->capture_default_str();
    app.add_option("--max-value-bytes", l.valueBytes, "SQLite: bytes of one text or blob a client statement reads or computes")
        ->check(CLI::Range(1024, 1000000000))
        ->capture_default_str();
    app.add_option("--max-statement-memory", l.statementMemoryBytes,
                   "SQLite: bytes the engine may hold for one statement a client sends")
        ->check(CLI::Range(qint64(1) << 20, qint64(1) << 40))
        ->capture_default_str();
    app.add_option("--max-statement-temp-bytes", l.statementTempBytes,
                   "SQLite: bytes of the temporary files of one statement a client sends (sorts, DISTINCT)")
        ->check(CLI::Range(qint64(1) << 20, qint64(1) << 44))
        ->capture_default_str();
    app.add_option("--max-statement-bytes", l.statementBytes, "bytes of the text of a client statement")
        ->check(CLI::Range(1024, 100000000))
        ->capture_default_str();
    app.add_option("--max-like-pattern", l.likePatternBytes, "SQLite: bytes of a LIKE or GLOB pattern of a client statement")
        ->check(CLI::Range(10, 50000))
        ->capture_default_str();
    app.add_option("--max-layout-bytes", o.dispatch.layouts.bytes,
                   "bytes of a template's stored layout (larger ones are refused)")
        ->check(CLI::Range(qint64(1024), qint64(1) << 31))
        ->capture_default_str();
    app.add_option("--layout-history", o.dispatch.layouts.history,
                   "layouts a template's history keeps; the oldest goes when a new one comes")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    app.add_option("--json-max-depth", o.dispatch.json.maxDepth,
                   "nesting of arrays and objects in a request body")
        ->check(CLI::Range(2, 200))
        ->capture_default_str();
    app.add_option("--json-max-elements", o.dispatch.json.maxElements,
                   "values, keys and containers in a request body")
        ->check(CLI::Range(qint64(100), qint64(1) << 40))
        ->capture_default_str();
    app.add_option("--session-recheck-ms", o.dispatch.sessionRecheckMs,
                   "how long a session is trusted from memory before the database is asked again; "
                   "what another server changes holds here within it (on PostgreSQL at once when "
                   "its announcement is heard)")
        ->check(CLI::Range(0, 60000))
        ->capture_default_str();
    app.add_option("--pg-connections", o.pool.maxConnections,
                   "PostgreSQL: main connections of this server at most")
        ->check(CLI::Range(1, 10000))
        ->capture_default_str();
    app.add_option("--pg-readers", o.pool.maxReaders,
                   "PostgreSQL: reader connections (client statements) at most")
        ->check(CLI::Range(1, 10000))
        ->capture_default_str();
    app.add_option("--pg-idle", o.pool.idleSeconds,
                   "PostgreSQL: seconds an idle connection stays open (all but one)")
        ->check(CLI::Range(1, 86400))
        ->capture_default_str();
    app.add_option("--pg-wait-ms", o.pool.waitMs,
                   "PostgreSQL: how long a request waits for a free connection before it fails with 503")
        ->check(CLI::Range(1, 600000))
        ->capture_default_str();
    app.add_flag("--demo", o.demo, "fill an empty database with the demo data");
    app.add_flag("--log", o.http.logRequests, "log each request's path, status and time");
}

void PinLocalTimeZone() {
    if (!qEnvironmentVariableIsSet("TZ") && QFile::exists(QStringLiteral("/etc/localtime")))
        qputenv("TZ", ":/etc/localtime");
}

int RunServer(ServerOptions o) {
    QString target = QString::fromStdString(o.db);
    if (target.isEmpty()) {
        target = DefaultDemoDbPath();
        o.demo = true;
    }
    // Signals are taken by sigwait below, on this thread, not by whichever thread they hit.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    try {
        // Before any thread starts, and after the database is ready: a start-up that waits on the
        // database still ends at the first SIGTERM.
        // Each thread that allocates may get an arena of its own, which keeps what it once held:
        // a few shared ones keep the size of a busy server steady.
        mallopt(M_ARENA_MAX, 4);
        SetPgPoolOptions(o.pool);
        std::unique_ptr<Db> db = InitDatabase(target, o.demo);
        const QString room = db->CapacityWarning();
        if (!room.isEmpty()) std::fprintf(stderr, "mgnpplad-server: %s\n", room.toUtf8().constData());
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        Dispatcher dispatcher(*db, o.dispatch);
        const std::unique_ptr<SessionListener> listener = ListenForSessionChanges(target);
        HttpServer http(dispatcher, o.http);
        const int port = http.Start();
        const bool tls = !o.http.tlsCert.empty();
        std::printf("mgnpplad-server: listening on %s://%s:%d, database %s\n", tls ? "https" : "http",
                    o.http.bind.c_str(), port, RedactTarget(target).toUtf8().constData());
        std::fflush(stdout);
        int sig = 0;
        sigwait(&set, &sig);
        http.Stop();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mgnpplad-server: %s\n", e.what());
        return 1;
    }
}

} // namespace server
