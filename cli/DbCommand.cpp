// plantillas db init [--demo]: creates or migrates the database of --db (default: the demo database);
// plantillas db check: the stored values their columns cannot hold.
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
    CLI::App* db = app.add_subcommand("db", "la base de datos: creación y migraciones del esquema");
    db->fallthrough();
    db->require_subcommand(1);
    CLI::App* init = db->add_subcommand("init", "crea la base de datos o pone su esquema al día");
    init->fallthrough();
    auto demo = std::make_shared<bool>(false);
    init->add_flag("--demo", *demo, "llena una base de datos vacía con los datos de demostración");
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
            std::printf("plantillas: base de datos %s, versión del esquema %d\n",
                        server::RedactTarget(t).toUtf8().constData(), version);
            // Said once: when this run generated the password.
            if (seed && !teniaClave && !server::ReadDemoPassword().isEmpty())
                std::printf("plantillas: usuario de demostración \"%s\"; su contraseña quedó en %s\n",
                            server::kDemoUser, server::DemoConfigPath().toUtf8().constData());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "plantillas: %s\n",
                         cli::PrintableUtf8(QString::fromUtf8(e.what())).constData());
            exitCode = 1;
        }
    });

    CLI::App* check = db->add_subcommand("check", "lista los valores guardados que sus columnas no admiten "
                                                  "(guardados antes de que el servidor los verificara)");
    check->fallthrough();
    check->callback([check, &exitCode] {
        std::string target = GlobalDb(check);
        if (target.empty()) target = server::DefaultDemoDbPath().toStdString();
        try {
            std::unique_ptr<server::Db> d = server::InitDatabase(QString::fromStdString(target), false);
            server::ConnHandle c = d->Acquire();
            const QList<server::BadValue> bad = server::FindBadValues(*c);
            for (const server::BadValue& b : bad)
                std::printf("%s  %s  %s (%s)  %s\n", b.table.toUtf8().constData(),
                            cli::PrintableUtf8(b.row).constData(), cli::PrintableUtf8(b.label).constData(),
                            b.column.toUtf8().constData(),
                            cli::PrintableUtf8(QStringLiteral("\"%1\"").arg(b.value)).constData());
            if (bad.isEmpty()) {
                std::printf("plantillas: todos los valores guardados caben en sus columnas\n");
            } else {
                std::printf("plantillas: %lld valores que sus columnas no admiten; las listas los muestran "
                            "vacíos hasta "
                            "que se corrijan\n",
                            qlonglong(bad.size()));
                exitCode = 1;
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "plantillas: %s\n",
                         cli::PrintableUtf8(QString::fromUtf8(e.what())).constData());
            exitCode = 2;
        }
    });
});

} // namespace
