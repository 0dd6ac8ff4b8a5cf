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
// Opens and migrates the database, listens, and serves until SIGINT or SIGTERM.
int RunServer(ServerOptions options);

} // namespace server
