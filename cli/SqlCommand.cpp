// plantillas sql compose [CODE...]: the statement a query design of those catalogue options gives,
// as the template form composes it, so a design can be checked from the shell (or many, a line each).
#include "cli/CliContext.h"
#include "cli/LineBatch.h"
#include "platform/rt/Errors.h"
#include "querydesign/DGnRelac.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct SqlOptions {
    std::vector<int> codigos;
    bool columnas = false;
};

void Append(std::string& out, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    out.append(bytes.constData(), std::size_t(bytes.size()));
}

// The statement of one design and, with --columns, its columns; false when nothing was composed.
bool Componer(cli::CliContext& ctx, querydesign::TDtmGnRelac& relac, const QList<int>& codigos, bool columnas,
              std::string& out) {
    const querydesign::TComposicionSql consulta = relac.ComponerConsulta(codigos);
    if (!consulta.Definida()) return false;
    // The stored statement ends its lines with CR LF; a terminal wants LF.
    QString texto = consulta.Texto();
    texto.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (!texto.endsWith(QLatin1Char('\n'))) texto += QLatin1Char('\n');
    Append(out, texto);
    if (columnas) {
        data::ClientDataSet dqbe(QStringLiteral("QryDQBE"));
        dqbe.SetProviderName(QStringLiteral("DtsPDQBE"));
        dqbe.SetRemoteServer(&ctx.Connect());
        dqbe.SetCommandText(consulta.TextoConGuarda());
        dqbe.Open();
        for (const wire::FieldMeta& f : dqbe.FieldDefs())
            Append(out, QStringLiteral("-- %1\n").arg(f.name));
    }
    return true;
}

// One design a line: its codes separated by blanks or commas.
QList<int> Codigos(std::string_view line) {
    QList<int> codigos;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == ',') {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != ',')
            ++j;
        int codigo = 0;
        const auto [end, ec] = std::from_chars(line.data() + i, line.data() + j, codigo);
        if (ec != std::errc() || end != line.data() + j)
            throw morvik::EConvertError(QStringLiteral("\"%1\" no es un código de opción")
                                            .arg(QString::fromUtf8(line.data() + i, qsizetype(j - i))));
        codigos.append(codigo);
        i = j;
    }
    return codigos;
}

const char* const kNoDefinida = "Sentencia SQL no Definida.";

cli::RegisterCommand reg([](CLI::App& app, cli::CliContext& ctx, int& exitCode) {
    auto opts = std::make_shared<SqlOptions>();
    CLI::App* sql = app.add_subcommand("sql", "diseños de consulta");
    sql->require_subcommand(1);

    CLI::App* compose = sql->add_subcommand(
        "compose",
        "la sentencia SELECT de las opciones del catálogo dadas (códigos de GN_RELAC), en ese orden; "
        "sin códigos, un diseño por línea de la entrada estándar, cada respuesta terminada en una línea "
        "\";\"");
    compose->add_option("CODE", opts->codigos,
                        "códigos de opción, en el orden de la lista de campos elegidos");
    compose->add_flag("--columns", opts->columnas,
                      "además envía la sentencia al servidor sin filas y lista sus columnas");
    compose->callback([opts, compose, &ctx, &exitCode] {
        querydesign::TDtmGnRelac relac;
        relac.SetConnection(&ctx.Connect());
        std::fflush(stdout);
        cli::LineBatch batch;
        std::string& out = batch.Out();
        if (compose->count("CODE") > 0) {
            if (!Componer(ctx, relac, QList<int>(opts->codigos.begin(), opts->codigos.end()), opts->columnas,
                          out)) {
                std::fprintf(stderr, "%s\n", kNoDefinida);
                exitCode = 1;
            }
            return;
        }
        std::string_view line;
        while (batch.Next(line)) {
            const std::size_t mark = out.size();
            try {
                if (batch.TooLong())
                    throw morvik::EConvertError(QString::fromUtf8(cli::LineTooLongMessage()));
                if (!Componer(ctx, relac, Codigos(line), opts->columnas, out))
                    throw morvik::EMorvikError(QString::fromUtf8(kNoDefinida));
            } catch (const std::exception& e) {
                out.resize(mark);
                out.append("ERROR: ").append(e.what()).push_back('\n');
                exitCode = 1;
            }
            out.append(";\n");
            batch.Wrote();
        }
    });
});

} // namespace
