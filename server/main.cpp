// mgnpplad-server: the application server "MGnPplad.MGnPpladDmr".
#include "server/ServerMain.h"

#include <CLI/CLI.hpp>
#include <QCoreApplication>

int main(int argc, char** argv) {
    server::PinLocalTimeZone();
    QCoreApplication app(argc, argv);
    CLI::App cli{"mgnpplad-server: el servidor de aplicaciones de Plantillas Dinámicas"};
    // CLI11's own words in Spanish, as in plantillas.
    for (const auto& [clave, texto] :
         std::initializer_list<std::pair<const char*, const char*>>{{"Usage", "Uso"},
                                                                    {"OPTIONS", "OPCIONES"},
                                                                    {"REQUIRED", "OBLIGATORIO"},
                                                                    {"Env", "Variable"},
                                                                    {"TEXT", "TEXTO"},
                                                                    {"INT", "ENTERO"},
                                                                    {"UINT", "NATURAL"},
                                                                    {"FLOAT", "NÚMERO"}})
        cli.get_formatter()->label(clave, texto);
    cli.set_help_flag("-h,--help", "muestra esta ayuda y termina");
    server::ServerOptions options;
    server::AddServerOptions(cli, options, true);
    for (CLI::Option* o : cli.get_options())
        if (o->get_group() == "Options") o->group("Opciones");
    CLI11_PARSE(cli, argc, argv);
    return server::RunServer(options);
}
