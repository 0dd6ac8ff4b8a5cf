// plantillas: the command line for administrators and scripts.
#include "cli/CliContext.h"
#include "server/ServerMain.h"

#include <CLI/CLI.hpp>
#include <QGuiApplication>
#include <cstring>
#include <functional>
#include <memory>

namespace cli {

std::vector<Registrar>& Registrars() {
    static std::vector<Registrar> all;
    return all;
}

RegisterCommand::RegisterCommand(Registrar r) {
    Registrars().push_back(std::move(r));
}

} // namespace cli

int main(int argc, char** argv) {
    server::PinLocalTimeZone();
    // Reports measure and paint text, which needs the GUI layer; no display is used. The other
    // commands go without it: starting it is most of a short batch's time.
    bool gui = false;
    for (int i = 1; i < argc; ++i)
        gui = gui || std::strcmp(argv[i], "report") == 0 || std::strcmp(argv[i], "layout") == 0 ||
              std::strcmp(argv[i], "sql") == 0;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> qapp;
    if (gui)
        qapp = std::make_unique<QGuiApplication>(argc, argv);
    else
        qapp = std::make_unique<QCoreApplication>(argc, argv);
    CLI::App app{"plantillas: Plantillas Dinámicas from the command line"};
    app.require_subcommand(1);
    cli::CliContext ctx;
    std::string db, server, user;
    app.add_option("--db", db, "database file or postgresql:// URL for an embedded server")
        ->envname("MORVIK_DB");
    app.add_option("--server", server, "HOST:PORT of a running mgnpplad-server");
    app.add_option("--user", user, "user name");
    app.add_option("--company", ctx.company, "company code")->capture_default_str();
    int exitCode = 0;
    for (auto& r : cli::Registrars())
        r(app, ctx, exitCode);
    // Global options are accepted after the subcommand too, at any depth.
    std::function<void(CLI::App*)> fallthrough = [&](CLI::App* a) {
        for (CLI::App* sub : a->get_subcommands([](CLI::App*) { return true; })) {
            sub->fallthrough();
            fallthrough(sub);
        }
    };
    fallthrough(&app);
    app.parse_complete_callback([&] {
        ctx.db = QString::fromStdString(db);
        ctx.server = QString::fromStdString(server);
        ctx.user = QString::fromStdString(user);
    });
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plantillas: %s\n", e.what());
        return 2;
    }
    return exitCode;
}
