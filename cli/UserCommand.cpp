// plantillas user add|passwd|disable|enable|list, plantillas grant|revoke USER COMPANY: the accounts
// of the database of --db (default: the demo database), on either backend. A password comes from
// MORVIK_PASSWORD or is asked twice at the terminal; never from an argument.
#include "cli/CliContext.h"
#include "server/Auth.h"
#include "server/Demo.h"
#include "server/Embedded.h"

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
    return qgetenv("MORVIK_DB").toStdString();
}

QString NewPassword(const QString& user) {
    const QString env = qEnvironmentVariable("MORVIK_PASSWORD");
    if (!env.isEmpty()) return env;
    FILE* tty = std::fopen("/dev/tty", "r+");
    if (!tty)
        throw std::runtime_error("falta la contraseña: defina MORVIK_PASSWORD o ejecute en una terminal");
    const QString first = cli::ReadHidden(tty, QStringLiteral("Nueva contraseña de %1: ").arg(user));
    const QString second = cli::ReadHidden(tty, QStringLiteral("Repita la contraseña de %1: ").arg(user));
    std::fclose(tty);
    if (first != second) throw std::runtime_error("las contraseñas no coinciden");
    return first;
}

// Opens the database (migrated), runs f on a connection, reports a failure as exit status 1.
void WithDatabase(CLI::App* sub, int& exitCode, const std::function<void(server::DbConn&)>& f) {
    std::string target = GlobalDb(sub);
    const bool demo = target.empty();
    if (demo) target = server::DefaultDemoDbPath().toStdString();
    try {
        std::unique_ptr<server::Db> db = server::InitDatabase(QString::fromStdString(target), demo);
        server::ConnHandle c = db->Acquire();
        f(*c);
    } catch (const server::DbError& e) {
        std::fprintf(stderr, "plantillas: %s\n", cli::PrintableUtf8(e.text).constData());
        exitCode = 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plantillas: %s\n", cli::PrintableUtf8(QString::fromUtf8(e.what())).constData());
        exitCode = 1;
    }
}

cli::RegisterCommand reg([](CLI::App& app, cli::CliContext&, int& exitCode) {
    CLI::App* user = app.add_subcommand("user", "las cuentas: add, passwd, disable, enable, list");
    user->fallthrough();
    user->require_subcommand(1);

    struct Add {
        std::string name, code;
        std::vector<int> companies;
    };
    auto add = std::make_shared<Add>();
    CLI::App* addCmd =
        user->add_subcommand("add", "un usuario nuevo (la contraseña de MORVIK_PASSWORD o preguntada)");
    addCmd->fallthrough();
    addCmd->add_option("NAME", add->name, "nombre de ingreso")->required();
    addCmd->add_option("--code", add->code,
                       "el código de usuario de la suite (8 caracteres a lo sumo; por omisión: el nombre)");
    addCmd->add_option("--company", add->companies, "una empresa concedida al usuario (se puede repetir)");
    addCmd->callback([addCmd, add, &exitCode] {
        WithDatabase(addCmd, exitCode, [&](server::DbConn& c) {
            const QString name = QString::fromStdString(add->name);
            const QString code =
                add->code.empty() ? name.toUpper().left(8) : QString::fromStdString(add->code);
            server::AddUser(c, name, code, NewPassword(name),
                            QList<int>(add->companies.begin(), add->companies.end()));
            std::printf("plantillas: usuario %s creado\n", cli::PrintableUtf8(name).constData());
        });
    });

    auto name = std::make_shared<std::string>();
    struct Simple {
        const char* command;
        const char* help;
    };
    for (const Simple& s :
         {Simple{"passwd",
                 "una contraseña nueva (de MORVIK_PASSWORD o preguntada); las sesiones del usuario terminan"},
          Simple{"disable", "el usuario ya no puede ingresar; sus sesiones terminan"},
          Simple{"enable", "el usuario puede ingresar de nuevo"}}) {
        CLI::App* cmd = user->add_subcommand(s.command, s.help);
        cmd->fallthrough();
        cmd->add_option("NAME", *name, "nombre de ingreso")->required();
        const std::string what = s.command;
        cmd->callback([cmd, name, what, &exitCode] {
            WithDatabase(cmd, exitCode, [&](server::DbConn& c) {
                const QString n = QString::fromStdString(*name);
                if (what == "passwd")
                    server::SetPassword(c, n, NewPassword(n));
                else
                    server::SetActive(c, n, what == "enable");
                std::printf("plantillas: el usuario %s %s\n", cli::PrintableUtf8(n).constData(),
                            what == "passwd"   ? "tiene una contraseña nueva"
                            : what == "enable" ? "quedó habilitado"
                                               : "quedó deshabilitado");
            });
        });
    }

    CLI::App* list = user->add_subcommand("list", "los usuarios, sus códigos, estado y empresas");
    list->fallthrough();
    list->callback([list, &exitCode] {
        WithDatabase(list, exitCode, [&](server::DbConn& c) {
            std::printf("%-24s %-8s %-10s %s\n", "USUARIO", "CODIGO", "ESTADO", "EMPRESAS");
            for (const server::UserInfo& u : server::ListUsers(c)) {
                QStringList companies;
                for (int e : u.companies)
                    companies.append(QString::number(e));
                std::printf("%-24s %-8s %-10s %s\n", cli::PrintableUtf8(u.name).constData(),
                            cli::PrintableUtf8(u.code).constData(), u.active ? "activo" : "inactivo",
                            companies.join(QLatin1Char(',')).toUtf8().constData());
            }
        });
    });

    struct Grant {
        std::string user;
        int company = 0;
    };
    for (const bool granting : {true, false}) {
        auto g = std::make_shared<Grant>();
        CLI::App* cmd =
            app.add_subcommand(granting ? "grant" : "revoke",
                               granting ? "da a USER la empresa COMPANY" : "quita a USER la empresa COMPANY");
        cmd->fallthrough();
        cmd->add_option("USER", g->user, "nombre de ingreso")->required();
        cmd->add_option("COMPANY", g->company, "código de la empresa")
            ->required()
            ->check(CLI::Range(-32768, 32767));
        cmd->callback([cmd, g, granting, &exitCode] {
            WithDatabase(cmd, exitCode, [&](server::DbConn& c) {
                const QString n = QString::fromStdString(g->user);
                if (granting)
                    server::Grant(c, n, g->company);
                else
                    server::Revoke(c, n, g->company);
                std::printf("plantillas: empresa %d %s %s\n", g->company,
                            granting ? "concedida a" : "retirada a", cli::PrintableUtf8(n).constData());
            });
        });
    }
});

} // namespace
