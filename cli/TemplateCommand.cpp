// plantillas template layout get|put|history: a template's layout out of and into its row, through
// the template data module and the server's own rules, and the layouts it had before.
#include "cli/CliContext.h"
#include "platform/report/export/Export.h"
#include "platform/rt/Application.h"
#include "platform/rt/Errors.h"
#include "templates/DGnPplad.h"
#include "templates/DGnPpladReportes.h"

#include <CLI/CLI.hpp>
#include <QBuffer>
#include <QFile>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

using cli::ReadFile;
using cli::Run;

// The template CODE of the session company, current in the data module's template set.
struct Plantilla {
    templates::TDtmGnPplad dtm;
    int code;

    Plantilla(net::Connection& c, int pCode) : code(pCode) {
        dtm.SetConnection(&c);
        dtm.QryGnPplad.Open();
        if (!dtm.QryGnPplad.Locate(QStringLiteral("COD_PPLA"), code))
            throw morvik::EMorvikError(QStringLiteral("La plantilla %1 no existe en la empresa %2")
                                           .arg(code)
                                           .arg(morvik::Application::Tag()));
    }
    data::Field& Pla() { return dtm.QryGnPplad.FieldByName(QStringLiteral("PLA_PPLA")); }
    QString Nombre() { return dtm.QryGnPplad.FieldByName(QStringLiteral("NOM_PPLA")).AsString(); }

    // The layouts the template had before its current one, oldest first; the current one is
    // the version after the last of these.
    std::unique_ptr<data::SClientDataSet> Historia() {
        auto h = std::make_unique<data::SClientDataSet>(QStringLiteral("QryGnHplad"));
        h->SetProviderName(QStringLiteral("DtsPGnHplad"));
        h->GetParams().CreateParam(wire::FieldType::ftSmallint, QStringLiteral("PSM_COD_EMPR"));
        h->GetParams().CreateParam(wire::FieldType::ftInteger, QStringLiteral("PIN_COD_PPLA"));
        h->SetRemoteServer(dtm.Connection());
        h->ParamByName(QStringLiteral("PSM_COD_EMPR")).SetAsSmallInt(morvik::Application::Tag());
        h->ParamByName(QStringLiteral("PIN_COD_PPLA")).SetAsInteger(code);
        h->Open();
        return h;
    }
    static int Ultima(data::SClientDataSet& h) {
        int last = 0;
        for (h.First(); !h.Eof(); h.Next())
            last = std::max(last, h.FieldByName(QStringLiteral("NUM_VERS")).AsInteger());
        return last;
    }
    // The oldest version the history still keeps (versions keep their numbers when older go).
    static int Primera(data::SClientDataSet& h) {
        int first = 0;
        for (h.First(); !h.Eof(); h.Next()) {
            const int v = h.FieldByName(QStringLiteral("NUM_VERS")).AsInteger();
            if (first == 0 || v < first) first = v;
        }
        return first;
    }
    QByteArray Actual() {
        if (Pla().IsNull())
            throw morvik::EMorvikError(
                QStringLiteral("La plantilla %1 (%2) no tiene diseño").arg(code).arg(Nombre()));
        return Pla().AsBytes();
    }
    QByteArray Version(int version) {
        auto h = Historia();
        const int actual = Ultima(*h) + 1;
        if (version == actual) return Actual();
        const int first = Primera(*h) > 0 ? Primera(*h) : actual;
        if (version >= 1 && version < first)
            throw morvik::EMorvikError(
                QStringLiteral("La versión %1 del diseño de la plantilla %2 ya no se guarda: el historial "
                               "descartó las versiones 1 a %3")
                    .arg(version)
                    .arg(code)
                    .arg(first - 1));
        if (version < 1 || version > actual || !h->Locate(QStringLiteral("NUM_VERS"), version))
            throw morvik::EMorvikError(
                QStringLiteral("La plantilla %1 no tiene la versión %2 del diseño (versiones: %3 a %4)")
                    .arg(code)
                    .arg(version)
                    .arg(first)
                    .arg(Pla().IsNull() ? actual - 1 : actual));
        return h->FieldByName(QStringLiteral("PLA_PPLA")).AsBytes();
    }
};

// A layout is another user's text: written raw to a terminal, its escape sequences would be
// the terminal's to obey. Standard output takes it when it is no terminal, or when asked (`-`).
void Write(const std::string& out, const QByteArray& bytes) {
    if (out.empty() && isatty(STDOUT_FILENO))
        throw morvik::EMorvikError(QStringLiteral(
            "La salida es una terminal: el diseño no se escribe en ella. Use --out ARCHIVO.fr3, o --out - "
            "para escribirlo de todos modos"));
    if (out.empty() || out == "-") {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        return;
    }
    report::WriteFileAtomically(QString::fromStdString(out), bytes);
}

cli::RegisterCommand reg([](CLI::App& app, cli::CliContext& ctx, int& exitCode) {
    auto* tpl = app.add_subcommand("template", "una plantilla de la empresa (--company N)");
    tpl->require_subcommand(1);
    auto* layout = tpl->add_subcommand("layout", "el diseño de la plantilla");
    layout->require_subcommand(1);

    auto* get = layout->add_subcommand("get", "el diseño guardado, byte a byte");
    auto getCode = std::make_shared<int>(0);
    auto getOut = std::make_shared<std::string>();
    auto getVersion = std::make_shared<int>(0);
    get->add_option("code", *getCode, "código de la plantilla")->required();
    get->add_option("--out", *getOut,
                    "archivo que se escribe (.fr3); sin él: la salida estándar salvo que sea una terminal; "
                    "-: la salida estándar");
    get->add_option("--version", *getVersion,
                    "una versión del historial del diseño (template layout history)");
    get->callback([&ctx, &exitCode, getCode, getOut, getVersion, get] {
        exitCode = Run([&] {
            Plantilla p(ctx.Connect(), *getCode);
            Write(*getOut, get->count("--version") ? p.Version(*getVersion) : p.Actual());
        });
    });

    auto* history = layout->add_subcommand(
        "history", "los diseños que tuvo la plantilla, con quién reemplazó cada uno y cuándo");
    auto histCode = std::make_shared<int>(0);
    history->add_option("code", *histCode, "código de la plantilla")->required();
    history->callback([&ctx, &exitCode, histCode] {
        exitCode = Run([&] {
            Plantilla p(ctx.Connect(), *histCode);
            auto h = p.Historia();
            std::fprintf(stdout, "%7s  %-19s  %-12s  %10s\n", "versión", "reemplazada", "por", "bytes");
            int last = 0;
            if (const int first = Plantilla::Primera(*h); first > 1)
                std::fprintf(stdout,
                             "%7s  versiones 1 a %d descartadas: el historial guarda las más recientes\n", "",
                             first - 1);
            for (h->First(); !h->Eof(); h->Next()) {
                last = h->FieldByName(QStringLiteral("NUM_VERS")).AsInteger();
                const data::Field& pla = h->FieldByName(QStringLiteral("PLA_PPLA"));
                std::fprintf(
                    stdout, "%7d  %-19s  %-12s  %10lld\n", last,
                    h->FieldByName(QStringLiteral("FEC_REEM"))
                        .AsDateTime()
                        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                        .toUtf8()
                        .constData(),
                    cli::PrintableUtf8(h->FieldByName(QStringLiteral("USU_REEM")).AsString()).constData(),
                    qlonglong(pla.BlobSize()));
            }
            if (!p.Pla().IsNull())
                std::fprintf(stdout, "%7d  %-19s  %-12s  %10lld\n", last + 1, "(actual)", "",
                             qlonglong(p.Pla().BlobSize()));
        });
    });

    auto* put = layout->add_subcommand("put", "guarda un archivo de diseño en la plantilla");
    auto putCode = std::make_shared<int>(0);
    auto putFile = std::make_shared<std::string>();
    auto migrate = std::make_shared<bool>(false);
    put->add_option("code", *putCode, "código de la plantilla")->required();
    put->add_option("file", *putFile, "archivo de diseño (.fr3)")->required();
    put->add_flag("--migrate", *migrate,
                  "reemplaza los objetos de consulta ADO por los de la suite, tras un respaldo del archivo "
                  "en la carpeta del escritorio");
    put->callback([&ctx, &exitCode, putCode, putFile, migrate] {
        exitCode = Run([&] {
            const QString file = QString::fromStdString(*putFile);
            QByteArray bytes = ReadFile(file);
            Plantilla p(ctx.Connect(), *putCode);
            const bool ado = templates::UsaConsultasADO(bytes);
            if (*migrate && ado) {
                const QString respaldo = p.dtm.RespaldarPlantilla(bytes);
                bytes = templates::MigrarConsultasADO(bytes);
                std::fprintf(stdout, "migrado; copia de seguridad en %s\n", respaldo.toUtf8().constData());
            }
            // Only what the engine loads goes into a template.
            try {
                QBuffer b(&bytes);
                b.open(QIODevice::ReadOnly);
                p.dtm.Reportes.frxRptDesign.LoadFromStream(b);
            } catch (const std::exception& e) {
                throw morvik::EMorvikError(QStringLiteral("%1 no es un diseño que se pueda cargar: %2")
                                               .arg(file, QString::fromUtf8(e.what())));
            }
            // The stored layout travels as the original the server checks the change against.
            if (!p.Pla().IsNull()) p.Pla().AsBytes();
            p.dtm.QryGnPplad.Edit();
            p.Pla().SetAsBytes(bytes);
            p.dtm.QryGnPplad.Post();
            std::fprintf(stdout, "plantilla %d: diseño guardado (%lld bytes)\n", p.code,
                         qlonglong(bytes.size()));
            if (ado && !*migrate)
                std::fprintf(stdout, "el diseño usa consultas ADO; --migrate las convierte\n");
        });
    });
});

} // namespace
