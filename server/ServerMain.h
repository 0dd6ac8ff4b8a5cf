#pragma once
// What the server program and `plantillas server` share: their options and the run.
#include "server/HttpServer.h"

#include <QString>

namespace CLI {
class App;
}

namespace server {

struct ServerOptions {
    std::string db; // file or postgresql:// URL; empty: the demo database
    HttpOptions http;
    DispatcherOptions dispatch;
    PgPoolOptions pool;
    bool demo = false; // seed an empty database with the demo data
};

constexpr int kDefaultPort = 8421;

// --port, --bind, --tls-cert, --tls-key, --demo, --threads, --log (and --db when `withDb`).
void AddServerOptions(CLI::App& app, ServerOptions& options, bool withDb);
// Without TZ the C library looks at /etc/localtime again on every local-time conversion, a
// file-system call for each date-time of every row. Naming the same file once lets it keep what
// it read. Call first in main, before any thread starts; a TZ already set is kept.
void PinLocalTimeZone();
// Opens and migrates the database, listens, and serves until SIGINT or SIGTERM.
int RunServer(ServerOptions options);

} // namespace server
