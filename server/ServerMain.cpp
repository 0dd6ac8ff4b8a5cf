#include "server/ServerMain.h"

#include "server/Demo.h"
#include "server/Embedded.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <pthread.h>

namespace server {

void AddServerOptions(CLI::App& app, ServerOptions& o, bool withDb) {
    o.http.port = kDefaultPort;
    if (withDb) app.add_option("--db", o.db, "database file or postgresql:// URL (default: the demo database)");
    app.add_option("--port", o.http.port, "port to listen on (0: any free port)")->capture_default_str();
    app.add_option("--bind", o.http.bind, "address to listen on; anything but loopback needs TLS")->capture_default_str();
    app.add_option("--tls-cert", o.http.tlsCert, "TLS certificate (PEM)");
    app.add_option("--tls-key", o.http.tlsKey, "TLS private key (PEM)");
    app.add_option("--threads", o.http.threads, "worker threads")->capture_default_str();
    app.add_flag("--demo", o.demo, "fill an empty database with the demo data");
    app.add_flag("--log", o.http.logRequests, "log each request's path, status and time");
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
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
        std::unique_ptr<Db> db = InitDatabase(target, o.demo);
        Dispatcher dispatcher(*db);
        HttpServer http(dispatcher, o.http);
        const int port = http.Start();
        const bool tls = !o.http.tlsCert.empty();
        std::printf("mgnpplad-server: listening on %s://%s:%d, database %s\n", tls ? "https" : "http", o.http.bind.c_str(), port,
                    RedactTarget(target).toUtf8().constData());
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
