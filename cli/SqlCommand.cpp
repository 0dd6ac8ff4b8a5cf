// plantillas sql compose CODE...: the statement a query design of those catalogue options gives,
// as the template form composes it, so a design can be checked from the shell.
#include "cli/CliContext.h"
#include "querydesign/DGnRelac.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

struct SqlOptions {
    std::vector<int> codigos;
    bool columnas = false;
};

void Escribir(FILE* out, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
}

cli::RegisterCommand reg([](CLI::App& app, cli::CliContext& ctx, int& exitCode) {
    auto opts = std::make_shared<SqlOptions>();
    CLI::App* sql = app.add_subcommand("sql", "query designs");
    sql->require_subcommand(1);

    CLI::App* compose = sql->add_subcommand(
        "compose", "the SELECT statement of the given catalogue options (GN_RELAC codes), in that order");
    compose->add_option("CODE", opts->codigos, "option codes, in the order of the chosen-field list")
        ->required();
    compose->add_flag("--columns", opts->columnas,
                      "also send the statement to the server without rows and list its columns");
    compose->callback([opts, &ctx, &exitCode] {
        querydesign::TDtmGnRelac relac;
        relac.SetConnection(&ctx.Connect());
        const querydesign::TComposicionSql consulta =
            relac.ComponerConsulta(QList<int>(opts->codigos.begin(), opts->codigos.end()));
        if (!consulta.Definida()) {
            Escribir(stderr, QStringLiteral("Sentencia SQL no Definida.\n"));
            exitCode = 1;
            return;
        }
        // The stored statement ends its lines with CR LF; a terminal wants LF.
        QString texto = consulta.Texto();
        texto.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        if (!texto.endsWith(QLatin1Char('\n'))) texto += QLatin1Char('\n');
        Escribir(stdout, texto);
        if (opts->columnas) {
            data::ClientDataSet dqbe(QStringLiteral("QryDQBE"));
            dqbe.SetProviderName(QStringLiteral("DtsPDQBE"));
            dqbe.SetRemoteServer(&ctx.Connect());
            dqbe.SetCommandText(consulta.TextoConGuarda());
            dqbe.Open();
            for (const wire::FieldMeta& f : dqbe.FieldDefs())
                Escribir(stdout, QStringLiteral("-- %1\n").arg(f.name));
        }
        std::fflush(stdout);
    });
});

} // namespace
