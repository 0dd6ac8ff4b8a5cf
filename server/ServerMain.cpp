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
        app.add_option("--db", o.db,
                       "archivo de base de datos o URL postgresql:// (por omisión: la base de demostración)");
    app.add_option("--port", o.http.port, "puerto en que escucha (0: cualquiera libre)")
        ->capture_default_str();
    app.add_option("--bind", o.http.bind,
                   "dirección en que escucha; cualquiera que no sea la local necesita TLS")
        ->capture_default_str();
    app.add_option("--tls-cert", o.http.tlsCert, "certificado TLS (PEM)");
    app.add_option("--tls-key", o.http.tlsKey, "clave privada TLS (PEM)");
    app.add_option("--threads", o.http.threads,
                   "trabajadores: peticiones atendidas a la vez (las conexiones inactivas o lentas no ocupan "
                   "ninguno)")
        ->check(CLI::Range(1, 1024))
        ->capture_default_str();
    app.add_option(
           "--io-threads", o.http.ioThreads,
           "hilos que leen las conexiones y atienden lo que leen (0: uno por procesador, a lo sumo 16)")
        ->check(CLI::Range(0, 256))
        ->capture_default_str();
    app.add_option(
           "--keep-alive", o.http.keepAliveSeconds,
           "segundos que una conexión inactiva, o que envía sus encabezados, sigue abierta sin un byte")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    app.add_option("--read-timeout", o.http.readTimeoutSeconds,
                   "segundos que el cuerpo de una petición puede dejar de llegar antes de descartarla")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    app.add_option(
           "--head-timeout", o.http.headTimeoutSeconds,
           "segundos en que los encabezados de una petición deben estar completos, por lento que lleguen "
           "(en una conexión mantenida, tras el tiempo de mantenimiento)")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    app.add_option(
           "--max-waiting-connections", o.http.maxWaitingConnections,
           "conexiones que esperan sus encabezados a la vez; pasado el límite una nueva termina la que "
           "más espera (0: sin límite)")
        ->check(CLI::Range(0, 1000000))
        ->capture_default_str();
    app.add_option("--max-connections", o.http.maxConnections, "conexiones abiertas en total")
        ->check(CLI::Range(1, 1000000))
        ->capture_default_str();
    app.add_option(
           "--max-connections-per-address", o.http.maxConnectionsPerAddress,
           "conexiones abiertas desde una dirección de cliente (0: sin límite, p. ej. tras un balanceador)")
        ->check(CLI::Range(0, 1000000))
        ->capture_default_str();
    app.add_option("--backlog", o.http.backlog, "conexiones que el núcleo encola antes de aceptarlas")
        ->check(CLI::Range(1, 65535))
        ->capture_default_str();
    app.add_option("--max-login-body", o.http.maxAnonymousBody,
                   "bytes de un ingreso, o de cualquier petición antes de verificar su sesión")
        ->check(CLI::Range(std::size_t(1024), std::size_t(1) << 30))
        ->capture_default_str();
    app.add_option("--max-body", o.http.maxBody, "bytes de una petición de una sesión válida")
        ->check(CLI::Range(std::size_t(1024), std::size_t(1) << 34))
        ->capture_default_str();
    app.add_option(
           "--memory-budget", o.http.memoryBudget,
           "bytes que todas las peticiones pueden ocupar a la vez (cuerpos, respuestas en armado, memoria "
           "de las sentencias); una petición que lo pasa recibe 503 (0: sin límite)")
        ->check(CLI::Range(std::size_t(0), std::size_t(1) << 40))
        ->capture_default_str();
    ClientLimits& l = o.dispatch.limits;
    app.add_option("--statement-timeout-ms", l.timeoutMs,
                   "tiempo límite de una sentencia que envía un cliente")
        ->check(CLI::Range(100, 3600000))
        ->capture_default_str();
    app.add_option("--max-rows", l.rowLimit,
                   "filas de una sentencia que envía un cliente; más es un error, no un corte")
        ->check(CLI::Range(1, 100000000))
        ->capture_default_str();
    app.add_option("--max-answer-bytes", l.answerBytes,
                   "bytes de los valores de una respuesta a una sentencia de cliente")
        ->check(CLI::Range(qint64(1024), qint64(1) << 36))
        ->capture_default_str();
    app.add_option("--max-value-bytes", l.valueBytes,
                   "SQLite: bytes de un texto o blob que una sentencia de cliente lee o calcula")
        ->check(CLI::Range(1024, 1000000000))
        ->capture_default_str();
    app.add_option("--max-statement-memory", l.statementMemoryBytes,
                   "SQLite: bytes que el motor puede ocupar para una sentencia que envía un cliente")
        ->check(CLI::Range(qint64(1) << 20, qint64(1) << 40))
        ->capture_default_str();
    app.add_option(
           "--max-statement-temp-bytes", l.statementTempBytes,
           "SQLite: bytes de los archivos temporales de una sentencia de cliente (ordenamientos, DISTINCT)")
        ->check(CLI::Range(qint64(1) << 20, qint64(1) << 44))
        ->capture_default_str();
    app.add_option("--max-statement-bytes", l.statementBytes, "bytes del texto de una sentencia de cliente")
        ->check(CLI::Range(1024, 100000000))
        ->capture_default_str();
    app.add_option("--max-like-pattern", l.likePatternBytes,
                   "SQLite: bytes de un patrón LIKE o GLOB de una sentencia de cliente")
        ->check(CLI::Range(10, 50000))
        ->capture_default_str();
    app.add_option("--max-layout-bytes", o.dispatch.layouts.bytes,
                   "bytes del diseño guardado de una plantilla (los mayores se rechazan)")
        ->check(CLI::Range(qint64(1024), qint64(1) << 31))
        ->capture_default_str();
    app.add_option(
           "--layout-history", o.dispatch.layouts.history,
           "diseños que guarda el historial de una plantilla; el más antiguo sale cuando entra uno nuevo")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    app.add_option("--json-max-depth", o.dispatch.json.maxDepth,
                   "anidamiento de listas y objetos en el cuerpo de una petición")
        ->check(CLI::Range(2, 200))
        ->capture_default_str();
    app.add_option("--json-max-elements", o.dispatch.json.maxElements,
                   "valores, claves y contenedores en el cuerpo de una petición")
        ->check(CLI::Range(qint64(100), qint64(1) << 40))
        ->capture_default_str();
    app.add_option("--session-recheck-ms", o.dispatch.sessionRecheckMs,
                   "cuánto se confía en una sesión recordada antes de preguntar de nuevo a la base; "
                   "lo que cambia otro servidor rige aquí dentro de ese plazo (en PostgreSQL en cuanto "
                   "se oye su anuncio)")
        ->check(CLI::Range(0, 60000))
        ->capture_default_str();
    app.add_option("--pg-connections", o.pool.maxConnections,
                   "PostgreSQL: conexiones principales de este servidor a lo sumo")
        ->check(CLI::Range(1, 10000))
        ->capture_default_str();
    app.add_option("--pg-readers", o.pool.maxReaders,
                   "PostgreSQL: conexiones de lectura (sentencias de cliente) a lo sumo")
        ->check(CLI::Range(1, 10000))
        ->capture_default_str();
    app.add_option("--pg-idle", o.pool.idleSeconds,
                   "PostgreSQL: segundos que una conexión inactiva sigue abierta (todas menos una)")
        ->check(CLI::Range(1, 86400))
        ->capture_default_str();
    app.add_option("--pg-wait-ms", o.pool.waitMs,
                   "PostgreSQL: cuánto espera una petición una conexión libre antes de fallar con 503")
        ->check(CLI::Range(1, 600000))
        ->capture_default_str();
    app.add_flag("--demo", o.demo, "llena una base de datos vacía con los datos de demostración");
    app.add_flag("--log", o.http.logRequests, "registra la ruta, el estado y el tiempo de cada petición");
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
