// plantillas template layout get|put: a template's layout out of and into its row, through the
// template data module and the server's own rules.
#include "cli/CliContext.h"
#include "platform/report/Export.h"
#include "platform/rt/Application.h"
#include "platform/rt/Errors.h"
#include "templates/DGnPplad.h"
#include "templates/DGnPpladReportes.h"

#include <CLI/CLI.hpp>
#include <QBuffer>
#include <QFile>
#include <cstdio>
#include <memory>

namespace {

QByteArray ReadFile(const QString& name) {
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        throw morvik::EInOutError(
            QStringLiteral("No se puede abrir el archivo %1: %2").arg(name, f.errorString()));
    return f.readAll();
}

int Run(const std::function<void()>& body) {
    try {
        body();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plantillas: %s\n", e.what());
        return 1;
    }
}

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
};

void Write(const std::string& out, const QByteArray& bytes) {
    if (out.empty()) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        return;
    }
    report::WriteFileAtomically(QString::fromStdString(out), bytes);
}

cli::RegisterCommand reg([](CLI::App& app, cli::CliContext& ctx, int& exitCode) {
    auto* tpl = app.add_subcommand("template", "a template of the company (--company N)");
    tpl->require_subcommand(1);
    auto* layout = tpl->add_subcommand("layout", "the template's layout");
    layout->require_subcommand(1);

    auto* get = layout->add_subcommand("get", "the stored layout, byte for byte");
    auto getCode = std::make_shared<int>(0);
    auto getOut = std::make_shared<std::string>();
    get->add_option("code", *getCode, "template code")->required();
    get->add_option("--out", *getOut, "file to write (.fr3; standard output when absent)");
    get->callback([&ctx, &exitCode, getCode, getOut] {
        exitCode = Run([&] {
            Plantilla p(ctx.Connect(), *getCode);
            if (p.Pla().IsNull())
                throw morvik::EMorvikError(
                    QStringLiteral("La plantilla %1 (%2) no tiene diseño").arg(p.code).arg(p.Nombre()));
            Write(*getOut, p.Pla().AsBytes());
        });
    });

    auto* put = layout->add_subcommand("put", "stores a layout file in the template");
    auto putCode = std::make_shared<int>(0);
    auto putFile = std::make_shared<std::string>();
    auto migrate = std::make_shared<bool>(false);
    put->add_option("code", *putCode, "template code")->required();
    put->add_option("file", *putFile, "layout file (.fr3)")->required();
    put->add_flag(
        "--migrate", *migrate,
        "replace ADO query objects by the suite's, after a backup of the file in the desktop folder");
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
