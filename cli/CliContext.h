#pragma once
// What every subcommand of `plantillas` shares: the global options and the road to the server.
#include "platform/net/Connection.h"

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <functional>
#include <memory>

namespace CLI {
class App;
}

namespace cli {

struct CliContext {
    // Global options, accepted before or after the subcommand.
    QString db;      // --db FILE|URL: an embedded server on that database (default: the demo database)
    QString server;  // --server HOST:PORT: a running mgnpplad-server
    QString user;    // --user (default: the demo user)
    int company = 1; // --company N

    // The connection for this run, opened and logged in on first use (to a running server with
    // the password from MORVIK_PASSWORD, the demo user's setting, or a prompt; the embedded one
    // takes none). Raises on failure.
    net::Connection& Connect();
    CliContext();
    ~CliContext();
    CliContext(const CliContext&) = delete;
    CliContext& operator=(const CliContext&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A subcommand group adds itself to the app; its callbacks return the process exit status
// through `exitCode`.
using Registrar = std::function<void(CLI::App& app, CliContext& ctx, int& exitCode)>;

// Called from a static object in each command file.
struct RegisterCommand {
    explicit RegisterCommand(Registrar r);
};

std::vector<Registrar>& Registrars();

// A name or message from the database as a terminal may show it: control characters (and the
// invisible ones that reorder or hide text) as \xNN or \u{NNNN}, so a name cannot move the
// cursor, rewrite what was printed or answer for the terminal.
QString Printable(const QString& text);
// The same, as UTF-8 for printf.
QByteArray PrintableUtf8(const QString& text);

// A subcommand's body: 0, or 1 with the error (printable) on standard error.
int Run(const std::function<void()>& body);
// The whole file; raises EInOutError naming it when it cannot be read.
QByteArray ReadFile(const QString& name);
// One line typed at `tty` after `prompt`, without echo, line end removed; empty at end of input.
QString ReadHidden(FILE* tty, const QString& prompt);

} // namespace cli
