// plantillas report list | layout initial|render|migrate: the module's reports from the command line.
#include "cli/CliContext.h"
#include "platform/data/ClientDataSet.h"
#include "platform/report/Export.h"
#include "platform/rt/Application.h"
#include "platform/rt/Errors.h"
#include "platform/rt/Session.h"
#include "templates/DGnPplad.h"
#include "templates/DGnPpladReportes.h"

#include <CLI/CLI.hpp>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <memory>

namespace {

using cli::ReadFile;
using cli::Run;

using data::SClientDataSet;
using wire::FieldType;

// The company's templates as the report walks them. A layout stays on the server until a
// report reads it: the list's check box only asks whether there is one, and a copy of every
// layout would cost the whole list's bytes in time and memory.
class ListaPlantillas : public data::DataSet {
public:
    explicit ListaPlantillas(SClientDataSet& origen)
        : data::DataSet(QStringLiteral("QryGnPplad")), m_origen(origen) {}

protected:
    QVariant FetchDeferred(qint64, const QVariantList& stored, const data::Field& field) override {
        // Every field here is a data field, so a field's position is its place in the row.
        const QVariant codigo = stored.value(FieldByName(QStringLiteral("COD_PPLA")).Index());
        if (!m_origen.Locate(QStringLiteral("COD_PPLA"), codigo))
            throw morvik::EDatabaseError(
                QStringLiteral("La plantilla %1 ya no está en la lista").arg(codigo.toString()));
        return m_origen.FieldByName(field.FieldName()).Value();
    }

private:
    SClientDataSet& m_origen;
};

// The datasets the module's reports read, on the command line's connection.
struct Module {
    SClientDataSet QryGnPplad{QStringLiteral("QryGnPplad")};
    SClientDataSet QryGnEmpre{QStringLiteral("QryGnEmpre")};
    SClientDataSet QryTemporal{QStringLiteral("QryTemporal")};
    ListaPlantillas Lista{QryGnPplad}; // the company's templates, in the server's order
    net::Connection* connection = nullptr;
    std::unique_ptr<templates::TDtmGnPpladReportes> rep;

    explicit Module(net::Connection* c) : connection(c) {
        QryGnPplad.SetProviderName(QStringLiteral("DtsPGnPplad"));
        QryGnPplad.SetSQL(templates::SqlGnPplad());
        QryGnEmpre.SetProviderName(QStringLiteral("DtsPGnEmpre"));
        QryGnEmpre.GetParams().CreateParam(FieldType::ftSmallint, QStringLiteral("PSM_COD_EMPR"));
        QryTemporal.SetProviderName(QStringLiteral("DtsPTemporal"));
        QryTemporal.GetParams().CreateParam(FieldType::ftSmallint, QStringLiteral("PSM_COD_EMPR"));
        for (SClientDataSet* ds : {&QryGnPplad, &QryGnEmpre, &QryTemporal})
            ds->SetRemoteServer(c);
        QryGnEmpre.ParamByName(QStringLiteral("PSM_COD_EMPR")).SetAsSmallInt(morvik::Application::Tag());
        QryTemporal.ParamByName(QStringLiteral("PSM_COD_EMPR")).SetAsSmallInt(morvik::Application::Tag());
        // The form names the program when it is created.
        if (gStNombProg.isEmpty()) gStNombProg = QStringLiteral("MGnPplad");
        rep = std::make_unique<templates::TDtmGnPpladReportes>(QryGnPplad, QryGnEmpre, QryTemporal,
                                                               [this] { return connection; });
        rep->RegistrarFunciones();
    }

    // The template list of the session company, as the form holds it.
    void AbrirListado() {
        QryGnEmpre.Open();
        if (QryGnEmpre.IsEmpty())
            throw morvik::EMorvikError(
                QStringLiteral("La empresa %1 no existe o el usuario no tiene acceso a ella")
                    .arg(morvik::Application::Tag()));
        QryGnPplad.Open();
        for (int i = 0; i < QryGnPplad.FieldCount(); ++i) {
            const data::Field& f = QryGnPplad.Fields(i);
            Lista.AddField(f.FieldName(), f.DataType(), f.Size());
        }
        if (!Lista.FindField(QStringLiteral("DtfNmbEmpresa")))
            Lista.AddField(QStringLiteral("DtfNmbEmpresa"), FieldType::ftString, 80);
        Lista.CreateDataSet();
        const int company = morvik::Application::Tag();
        const QVariant nombre =
            QryGnEmpre.IsEmpty() ? QVariant() : QryGnEmpre.FieldByName(QStringLiteral("NOM_EMPR")).Value();
        for (QryGnPplad.First(); !QryGnPplad.Eof(); QryGnPplad.Next()) {
            if (QryGnPplad.FieldByName(QStringLiteral("COD_EMPR")).AsInteger() != company) continue;
            Lista.Append();
            for (int i = 0; i < QryGnPplad.FieldCount(); ++i) {
                const data::Field& f = QryGnPplad.Fields(i);
                // A blob is read only to learn whether it is null, which the placeholder tells.
                const bool blob = f.DataType() == FieldType::ftBlob;
                Lista.Fields(i).SetValue(!blob        ? f.Value()
                                         : f.IsNull() ? QVariant()
                                                      : QVariant::fromValue(wire::DeferredBlob{}));
            }
            Lista.FieldByName(QStringLiteral("DtfNmbEmpresa")).SetValue(nombre);
            Lista.Post();
        }
        rep->frxDBDtsGnPplad.SetDataSet(&Lista);
    }
};

// The output's folder is created when missing, so scripts can name a fresh one.
void EnsureFolder(const QString& file) {
    const QDir dir = QFileInfo(file).absoluteDir();
    if (!dir.exists() && !QDir().mkpath(dir.absolutePath()))
        throw morvik::EInOutError(QStringLiteral("No se puede crear la carpeta %1").arg(dir.absolutePath()));
}

void Written(const QString& file, const report::PreparedReport& r) {
    for (const QString& w : r.warnings)
        std::fprintf(stderr, "plantillas: aviso: %s\n", cli::PrintableUtf8(w).constData());
    std::fprintf(stdout, "%s: %d página(s)\n", file.toUtf8().constData(), int(r.pages.size()));
}

cli::RegisterCommand reg([](CLI::App& app, cli::CliContext& ctx, int& exitCode) {
    auto* reportCmd = app.add_subcommand("report", "reports of the module");
    reportCmd->require_subcommand(1);
    auto* list =
        reportCmd->add_subcommand("list", "the template list of the company (--company N) to a file");
    auto out = std::make_shared<std::string>();
    list->add_option("--out", *out, "output file: pdf, html, csv, xlsx, docx, xml, png, bmp, jpg or txt")
        ->required();
    list->callback([&ctx, &exitCode, out] {
        exitCode = Run([&] {
            const QString file = QString::fromStdString(*out);
            report::FormatFromFileName(file); // refuse an unknown format before any work
            Module m(&ctx.Connect());
            m.AbrirListado();
            EnsureFolder(file);
            const report::PreparedReport& r = m.rep->frxRptGnPplad.Prepare();
            report::ExportByExtension(r, file, m.rep->Exportaciones);
            Written(file, r);
        });
    });

    auto* layout = app.add_subcommand("layout", "stored layouts");
    layout->require_subcommand(1);
    auto* initial = layout->add_subcommand("initial", "the initial layout of a new template (.fr3)");
    auto initialOut = std::make_shared<std::string>();
    initial->add_option("--out", *initialOut, "file to write (standard output when absent)");
    initial->callback([&exitCode, initialOut] {
        exitCode = Run([&] {
            data::SClientDataSet a, b, c;
            templates::TDtmGnPpladReportes rep(a, b, c, [] { return nullptr; });
            const QByteArray text = rep.frxRptInicial.SaveToString().toUtf8();
            if (initialOut->empty()) {
                std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
                std::fputc('\n', stdout);
            } else {
                EnsureFolder(QString::fromStdString(*initialOut));
                report::WriteFileAtomically(QString::fromStdString(*initialOut), text);
            }
        });
    });

    auto* render =
        layout->add_subcommand("render", "a stored layout with the company's data and the word functions");
    auto renderIn = std::make_shared<std::string>();
    auto renderOut = std::make_shared<std::string>();
    render->add_option("layout", *renderIn, "layout file (.fr3)")->required();
    render
        ->add_option("--out", *renderOut,
                     "output file: pdf, html, csv, xlsx, docx, xml, png, bmp, jpg or txt")
        ->required();
    render->callback([&ctx, &exitCode, renderIn, renderOut] {
        exitCode = Run([&] {
            const QString file = QString::fromStdString(*renderOut);
            report::FormatFromFileName(file);
            const QByteArray text = ReadFile(QString::fromStdString(*renderIn));
            Module m(&ctx.Connect());
            m.rep->frxRptDesign.LoadFromBytes(text);
            m.AbrirListado();
            EnsureFolder(file);
            const report::PreparedReport& r = m.rep->frxRptDesign.Prepare();
            report::ExportByExtension(r, file, m.rep->Exportaciones);
            Written(file, r);
        });
    });

    auto* migrate =
        layout->add_subcommand("migrate", "replaces ADO query objects by the suite's query objects");
    auto migIn = std::make_shared<std::string>();
    auto migOut = std::make_shared<std::string>();
    migrate->add_option("in", *migIn, "layout to migrate")->required();
    migrate->add_option("out", *migOut, "migrated layout")->required();
    migrate->callback([&exitCode, migIn, migOut] {
        exitCode = Run([&] {
            const QByteArray in = ReadFile(QString::fromStdString(*migIn));
            report::CheckStoredForm(in); // garbage or an empty file is no layout to copy
            const bool ado = templates::UsaConsultasADO(in);
            EnsureFolder(QString::fromStdString(*migOut));
            report::WriteFileAtomically(QString::fromStdString(*migOut), templates::MigrarConsultasADO(in));
            std::fprintf(stdout, "%s\n", ado ? "migrado" : "sin consultas ADO: copiado sin cambios");
        });
    });
});

} // namespace
