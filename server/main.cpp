// mgnpplad-server: the application server "MGnPplad.MGnPpladDmr".
#include "server/ServerMain.h"

#include <CLI/CLI.hpp>
#include <QCoreApplication>

int main(int argc, char** argv) {
    server::PinLocalTimeZone();
    QCoreApplication app(argc, argv);
    CLI::App cli{"mgnpplad-server: the application server of Plantillas Dinámicas"};
    server::ServerOptions options;
    server::AddServerOptions(cli, options, true);
    CLI11_PARSE(cli, argc, argv);
    return server::RunServer(options);
}
