// plantillas: the command line for administrators and scripts, loaded by the small program
// (launcher/Plantillas.cpp) for every command it does not run itself.
#include "cli/CliContext.h"
#include "server/ServerMain.h"

#include <CLI/CLI.hpp>
#include <QGuiApplication>
#include <cstdio>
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

namespace {

// Each command's help ends with an example.
const struct {
    const char* ruta;
    const char* ejemplo;
} kEjemplos[] = {
    {"db init", "plantillas db init --demo --db ~/plantillas.db"},
    {"server", "plantillas server --db ~/plantillas.db --port 8211"},
    {"words integer", "plantillas words integer 1234"},
    {"words amount", "plantillas words amount 1500.25 --company 1"},
    {"words number", "plantillas words number 12.5"},
    {"words spell", "plantillas words spell 1.234,50"},
    {"params split", "plantillas params split 'uno \"dos tres\" cuatro'"},
    {"report list", "plantillas report list --company 1 --out plantillas.pdf"},
    {"layout initial", "plantillas layout initial --out inicial.fr3"},
    {"layout render", "plantillas layout render plantilla.fr3 --company 1 --out plantilla.pdf"},
    {"layout migrate", "plantillas layout migrate vieja.fr3 nueva.fr3"},
    {"sql compose", "plantillas sql compose 111 121 --columns"},
    {"template layout get", "plantillas template layout get 2 --out plantilla-2.fr3"},
    {"template layout put", "plantillas template layout put 2 plantilla-2.fr3"},
    {"template layout history", "plantillas template layout history 2"},
};

void PonerEjemplos(CLI::App& app) {
    for (const auto& e : kEjemplos) {
        CLI::App* a = &app;
        for (const QString& parte : QString::fromLatin1(e.ruta).split(QLatin1Char(' '))) {
            try {
                a = a ? a->get_subcommand(parte.toStdString()) : nullptr;
            } catch (const CLI::Error&) {
                a = nullptr;
            }
        }
        if (a) a->footer(std::string("\nEjemplo:\n  ") + e.ejemplo);
    }
}

// CLI11's own words in the help, in Spanish as everything else a user reads.
void AyudaEnCastellano(CLI::App& app) {
    const auto f = app.get_formatter();
    for (const auto& [clave, texto] :
         std::initializer_list<std::pair<const char*, const char*>>{{"Usage", "Uso"},
                                                                    {"OPTIONS", "OPCIONES"},
                                                                    {"SUBCOMMAND", "ORDEN"},
                                                                    {"SUBCOMMANDS", "ÓRDENES"},
                                                                    {"Positionals", "Argumentos"},
                                                                    {"REQUIRED", "OBLIGATORIO"},
                                                                    {"Env", "Variable"},
                                                                    {"Needs", "Requiere"},
                                                                    {"Excludes", "Excluye"},
                                                                    {"TEXT", "TEXTO"},
                                                                    {"INT", "ENTERO"},
                                                                    {"UINT", "NATURAL"},
                                                                    {"FLOAT", "NÚMERO"},
                                                                    {"FLAG", "MARCA"},
                                                                    {"BOOLEAN", "SÍ/NO"}})
        f->label(clave, texto);
}

// Every command's help flag, options and subcommands under Spanish headings.
void GruposEnCastellano(CLI::App* a) {
    a->set_help_flag("-h,--help", "muestra esta ayuda y termina");
    for (CLI::Option* o : a->get_options())
        if (o->get_group() == "Options") o->group("Opciones");
    for (CLI::App* sub : a->get_subcommands([](CLI::App*) { return true; })) {
        if (sub->get_group() == "Subcommands") sub->group("Órdenes");
        GruposEnCastellano(sub);
    }
}

// Qt's notice that it picked a runtime folder itself says nothing to a user of the terminal.
void Mensajes(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg && text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, text).toLocal8Bit().constData());
}

} // namespace

extern "C" __attribute__((visibility("default"))) int plantillas_main(int argc, char** argv) {
    qInstallMessageHandler(Mensajes);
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
    CLI::App app{"plantillas: Plantillas Dinámicas desde la línea de órdenes"};
    AyudaEnCastellano(app);
    app.require_subcommand(1);
    cli::CliContext ctx;
    std::string db, server, user;
    app.add_option("--db", db, "archivo de base de datos o URL postgresql:// de un servidor incorporado")
        ->envname("MORVIK_DB");
    app.add_option("--server", server, "HOST:PUERTO de un mgnpplad-server en marcha");
    app.add_option("--user", user, "nombre del usuario");
    app.add_option("--company", ctx.company, "código de la empresa")->capture_default_str();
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
    PonerEjemplos(app);
    GruposEnCastellano(&app);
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
