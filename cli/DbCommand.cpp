// plantillas db init [--demo]: creates or migrates the database of --db (default: the demo database).
#include "cli/CliContext.h"
#include "server/Demo.h"
#include "server/Embedded.h"
#include "server/Migrations.h"

#include <CLI/CLI.hpp>
#include <cstdio>

namespace {

std::string GlobalDb(CLI::App* sub) {
    for (CLI::App* a = sub; a; a = a->get_parent()) {
        try {
            if (CLI::Option* o = a->get_option_no_throw("--db"); o && o->count() > 0)
                return o->as<std::string>();
        } catch (const CLI::Error&) {
        }
    }
    const QByteArray env = qgetenv("MORVIK_DB");
    return env.toStdString();
}

cli::RegisterCommand reg([](CLI::App& app, cli::CliContext&, int& exitCode) {
    CLI::App* db = app.add_subcommand("db", "the database: creation and schema migrations");
    db->fallthrough();
    db->require_subcommand(1);
    CLI::App* init = db->add_subcommand("init", "create the database or bring its schema up to date");
    init->fallthrough();
    auto demo = std::make_shared<bool>(false);
    init->add_flag("--demo", *demo, "fill an empty database with the demo data");
    init->callback([init, demo, &exitCode] {
        std::string target = GlobalDb(init);
        const bool seed = *demo || target.empty();
        if (target.empty()) target = server::DefaultDemoDbPath().toStdString();
        const QString t = QString::fromStdString(target);
        try {
            const bool teniaClave = !server::ReadDemoPassword().isEmpty();
            std::unique_ptr<server::Db> d = server::InitDatabase(t, seed);
            int version = 0;
            {
                server::ConnHandle c = d->Acquire();
                version = server::SchemaVersion(*c);
            }
            std::printf("plantillas: database %s, schema version %d\n",
                        server::RedactTarget(t).toUtf8().constData(), version);
            // Said once: when this run generated the password.
            if (seed && !teniaClave && !server::ReadDemoPassword().isEmpty())
                std::printf("plantillas: demo user \"%s\"; its password was written to %s\n",
                            server::kDemoUser, server::DemoConfigPath().toUtf8().constData());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "plantillas: %s\n", cli::PrintableUtf8(QString::fromUtf8(e.what())).constData());
            exitCode = 1;
        }
    });
});

} // namespace
