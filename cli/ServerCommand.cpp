// plantillas server: the application server, as mgnpplad-server, on the database of --db.
#include "cli/CliContext.h"
#include "server/ServerMain.h"

#include <CLI/CLI.hpp>

namespace {

cli::RegisterCommand reg([](CLI::App& app, cli::CliContext&, int& exitCode) {
    CLI::App* sub = app.add_subcommand(
        "server", "ejecuta el servidor de aplicaciones (las mismas opciones que mgnpplad-server)");
    sub->fallthrough();
    auto options = std::make_shared<server::ServerOptions>();
    server::AddServerOptions(*sub, *options, false);
    sub->callback([sub, options, &exitCode] {
        CLI::App* root = sub->get_parent();
        if (CLI::Option* o = root->get_option_no_throw("--db"); o && o->count() > 0)
            options->db = o->as<std::string>();
        else
            options->db = qgetenv("MORVIK_DB").toStdString();
        exitCode = server::RunServer(*options);
    });
});

} // namespace
