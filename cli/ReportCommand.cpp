// plantillas report list | layout initial|render|migrate: the module's reports from the command line.
#include "cli/CliContext.h"
#include "cli/TerminalProgress.h"
#include "platform/data/ClientDataSet.h"
#include "platform/report/DialogValues.h"
#include "platform/report/export/Export.h"
#include "platform/rt/Application.h"
#include "platform/rt/Errors.h"
#include "platform/rt/Session.h"
#include "templates/DGnPplad.h"
#include "templates/DGnPpladReportes.h"

#include <CLI/CLI.hpp>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cstdio>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using cli::ReadFile;
using cli::Run;
using cli::TerminalProgress;

using data::SClientDataSet;
using wire::FieldType;

// One request at a time on the command line's connection, whichever thread sends it.
class SerialConnection : public net::Connection {
public:
    explicit SerialConnection(net::Connection& c) : m_c(c) {}
    wire::ResultSet Open(const QString& provider, const QString& commandText,
                         const wire::ParamList& params) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_c.Open(provider, commandText, params);
    }
    wire::ApplyResult Apply(const wire::ApplyRequest& request) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_c.Apply(request);
    }
    QVariant Call(const QString& method, QVariantList& args) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_c.Call(method, args);
    }
    QVariant FetchBlob(const QString& provider, const QString& column, const wire::ParamList& key) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_c.FetchBlob(provider, column, key);
    }

private:
    net::Connection& m_c;
    std::mutex m_mutex;
};

// The company's templates as the report walks them, read from the server a packet at a time in
// the list's order (the code), so a list of any length costs one packet; the next packet is read
// on a thread of its own while the report draws the one before. A layout stays on the
// server until a report reads it: the list's check box only asks whether there is one.
class ListaPlantillas : public SClientDataSet {
public:
    static constexpr int kPaquete = 2000;

    ListaPlantillas() : SClientDataSet(QStringLiteral("QryGnPplad")) {
        SetProviderName(QStringLiteral("DtsPGnPplad"));
        const QString lista = templates::SqlGnPplad().join(QLatin1Char('\n'));
        SetCommandText(lista + QStringLiteral("\nWHERE COD_PPLA >= :PIN_DESDE"));
        m_siguiente = lista + QStringLiteral("\nWHERE COD_PPLA > :PIN_DESDE");
        ParamByName(QStringLiteral("PIN_DESDE")).SetAsInteger(std::numeric_limits<int>::min());
        GetParams().CreateParam(FieldType::ftInteger, QStringLiteral("PIN_PAQUETE")).SetValue(kPaquete);
        SetPacketed(true);
    }

    ~ListaPlantillas() override { Descartar(); }

    int empresa = 0;
    QVariant nombreEmpresa;

protected:
    QList<QVariantList> InternalOpen() override {
        Descartar();
        QList<QVariantList> rows = data::SClientDataSet::InternalOpen();
        m_codigo = m_empresaCol = -1;
        for (int i = 0; i < FieldDefs().size(); ++i) {
            if (FieldDefs()[i].name.compare(QLatin1String("COD_PPLA"), Qt::CaseInsensitive) == 0)
                m_codigo = i;
            if (FieldDefs()[i].name.compare(QLatin1String("COD_EMPR"), Qt::CaseInsensitive) == 0)
                m_empresaCol = i;
        }
        if (m_codigo < 0 || m_empresaCol < 0)
            throw morvik::EDatabaseError(
                QStringLiteral("La lista de plantillas no trae el código de la plantilla"));
        if (!FindFieldDef(QStringLiteral("DtfNmbEmpresa")))
            FieldDefs().append(
                {QStringLiteral("DtfNmbEmpresa"), FieldType::ftString, 80, false, true, false});
        QList<QVariantList> out = Tomadas(std::move(rows));
        Pedir();
        return out;
    }

    QList<QVariantList> InternalNextPacket() override {
        while (m_siguientePaquete.valid()) {
            QList<QVariantList> rows = Tomadas(m_siguientePaquete.get());
            Pedir();
            if (!rows.isEmpty()) return rows;
        }
        return {};
    }

    void InternalClose() override {
        Descartar();
        data::SClientDataSet::InternalClose();
    }

private:
    const wire::FieldMeta* FindFieldDef(const QString& name) const {
        for (const wire::FieldMeta& d : FieldDefs())
            if (d.name.compare(name, Qt::CaseInsensitive) == 0) return &d;
        return nullptr;
    }

    // The packet after the last one read, while this one is drawn.
    void Pedir() {
        if (!m_llena) return;
        m_siguientePaquete = std::async(std::launch::async, [server = RemoteServer(),
                                                             provider = ProviderName(), text = m_siguiente,
                                                             desde = m_ultimo, codigo = m_codigo] {
            const wire::ParamList params = {{QStringLiteral("PIN_DESDE"), FieldType::ftInteger, desde},
                                            {QStringLiteral("PIN_PAQUETE"), FieldType::ftInteger, kPaquete}};
            QList<QVariantList> rows = server->Open(provider, text, params).rows;
            // Each packet starts past the one before; one that does not would never end.
            if (!rows.isEmpty() && rows.last().value(codigo).toInt() <= desde)
                throw morvik::EDatabaseError(QStringLiteral("La lista de plantillas del servidor no avanza"));
            return rows;
        });
    }

    // A packet asked for and no longer wanted (the list is read again or closed).
    void Descartar() {
        if (!m_siguientePaquete.valid()) return;
        try {
            m_siguientePaquete.get();
        } catch (...) {
        }
    }

    // The packet's rows of the session company, with its name; the next packet starts after the
    // last row the server sent.
    QList<QVariantList> Tomadas(QList<QVariantList> rows) {
        m_llena = rows.size() >= kPaquete;
        if (!rows.isEmpty()) m_ultimo = rows.last().value(m_codigo).toInt();
        QList<QVariantList> out;
        out.reserve(rows.size());
        for (QVariantList& r : rows) {
            if (r.value(m_empresaCol).toInt() != empresa) continue;
            r.append(nombreEmpresa);
            out.append(std::move(r));
        }
        return out;
    }

    QString m_siguiente; // the statement of every packet after the first
    std::future<QList<QVariantList>> m_siguientePaquete;
    int m_codigo = -1, m_empresaCol = -1;
    int m_ultimo = 0;
    bool m_llena = false;
};

// The datasets the module's reports read, on the command line's connection.
struct Module {
    std::unique_ptr<SerialConnection> serial; // outlives the sets that use it
    SClientDataSet QryGnPplad{QStringLiteral("QryGnPplad")};
    SClientDataSet QryGnEmpre{QStringLiteral("QryGnEmpre")};
    SClientDataSet QryTemporal{QStringLiteral("QryTemporal")};
    ListaPlantillas Lista; // the company's templates, in the server's order
    net::Connection* connection = nullptr;
    std::unique_ptr<templates::TDtmGnPpladReportes> rep;

    explicit Module(net::Connection* c)
        : serial(std::make_unique<SerialConnection>(*c)), connection(serial.get()) {
        c = connection;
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

    // The template list of the session company, as the form shows it.
    void AbrirListado() {
        QryGnEmpre.Open();
        if (QryGnEmpre.IsEmpty())
            throw morvik::EMorvikError(
                QStringLiteral("La empresa %1 no existe o el usuario no tiene acceso a ella")
                    .arg(morvik::Application::Tag()));
        Lista.SetRemoteServer(connection);
        Lista.empresa = morvik::Application::Tag();
        Lista.nombreEmpresa = QryGnEmpre.FieldByName(QStringLiteral("NOM_EMPR")).Value();
        Lista.Open();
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
    std::fprintf(stdout, "%s: %d página(s)\n", file.toUtf8().constData(), r.pageCount);
}

struct RenderOptions {
    std::string in, out;
    int plantilla = 0; // 0: none
    std::vector<std::string> params;
    bool defaults = false;
};

// A layout that reads the query design's result names it; only a template has one.
bool NombraConsultaDiseno(const QByteArray& text) {
    static const QRegularExpression uso(QStringLiteral("\\b(QryDQBE|frxDBDtsDQBE)\\b"),
                                        QRegularExpression::CaseInsensitiveOption);
    return uso.match(QString::fromUtf8(text)).hasMatch();
}

void Render(cli::CliContext& ctx, const RenderOptions& o) {
    const QString file = QString::fromStdString(o.out);
    report::FormatFromFileName(file);
    QList<QPair<QString, QString>> valores;
    for (const std::string& p : o.params) {
        const QString a = QString::fromStdString(p);
        const qsizetype eq = a.indexOf(QLatin1Char('='));
        if (eq <= 0)
            throw morvik::EConvertError(
                QStringLiteral("--param espera NOMBRE=VALOR: '%1'").arg(cli::Printable(a.left(80))));
        valores.append({a.left(eq).trimmed(), a.mid(eq + 1)});
    }
    if (o.in.empty() && !o.plantilla)
        throw morvik::EMorvikError(
            QStringLiteral("Indique el archivo del diseño o la plantilla (--template CÓDIGO)"));
    QByteArray text = o.in.empty() ? QByteArray() : ReadFile(QString::fromStdString(o.in));
    if (!o.plantilla && NombraConsultaDiseno(text))
        throw morvik::EMorvikError(QStringLiteral(
            "El diseño usa QryDQBE, el resultado del diseño de consulta de una plantilla: indique "
            "la plantilla con --template CÓDIGO"));
    Module m(&ctx.Connect());
    m.AbrirListado();
    if (o.plantilla) {
        // The template named, not the whole list, to find it in.
        m.QryGnPplad.SetCommandText(templates::SqlGnPplad().join(QLatin1Char('\n')) +
                                    QStringLiteral("\nWHERE COD_PPLA = :PIN_COD_PPLA"));
        m.QryGnPplad.ParamByName(QStringLiteral("PIN_COD_PPLA")).SetAsInteger(o.plantilla);
        m.QryGnPplad.Open();
    }
    report::Report& design = m.rep->frxRptDesign;
    SClientDataSet dqbe{QStringLiteral("QryDQBE")};
    if (o.plantilla) {
        const int empresa = morvik::Application::Tag();
        if (!m.QryGnPplad.Locate(QStringLiteral("COD_PPLA"), o.plantilla) ||
            m.QryGnPplad.FieldByName(QStringLiteral("COD_EMPR")).AsInteger() != empresa)
            throw morvik::EMorvikError(
                QStringLiteral("La empresa %1 no tiene la plantilla %2").arg(empresa).arg(o.plantilla));
        if (o.in.empty()) {
            const data::Field& pla = m.QryGnPplad.FieldByName(QStringLiteral("PLA_PPLA"));
            if (pla.IsNull())
                throw morvik::EMorvikError(
                    QStringLiteral("La plantilla %1 no tiene diseño: indique el archivo del diseño")
                        .arg(o.plantilla));
            text = pla.AsBytes();
        }
        // As the designer's preview offers it: the statement the template's design composed.
        if (m.QryGnPplad.FieldByName(QStringLiteral("USA_DQBE")).AsString() == QLatin1String("S")) {
            const QString sql = m.QryGnPplad.FieldByName(QStringLiteral("QBE_SSQL")).AsString();
            if (sql.trimmed().isEmpty())
                throw morvik::EMorvikError(
                    QStringLiteral("La plantilla %1 usa un diseño de consulta que no se ha "
                                   "preparado: genere su sentencia SQL en la plantilla")
                        .arg(o.plantilla));
            dqbe.SetProviderName(QStringLiteral("DtsPDQBE"));
            dqbe.SetRemoteServer(m.connection);
            dqbe.SetCommandText(sql);
            m.rep->SetQryDQBE(&dqbe);
            m.rep->frxDBDtsDQBE.Enabled = true;
        } else if (NombraConsultaDiseno(text)) {
            throw morvik::EMorvikError(
                QStringLiteral("El diseño usa QryDQBE y la plantilla %1 no usa diseño de consulta")
                    .arg(o.plantilla));
        }
    }
    design.LoadFromBytes(text);
    if (m.rep->frxDBDtsDQBE.Enabled) design.AddDataSet(&m.rep->frxDBDtsDQBE);
    report::ApplyDialogValues(design, valores, o.defaults);
    EnsureFolder(file);
    report::PreparedReport written;
    {
        const TerminalProgress progress;
        written = report::PrepareAndExport(design, file, m.rep->Exportaciones);
    }
    Written(file, written);
}

cli::RegisterCommand reg([](CLI::App& app, cli::CliContext& ctx, int& exitCode) {
    auto* reportCmd = app.add_subcommand("report", "los reportes del módulo");
    reportCmd->require_subcommand(1);
    auto* list =
        reportCmd->add_subcommand("list", "la lista de plantillas de la empresa (--company N) a un archivo");
    auto out = std::make_shared<std::string>();
    list->add_option(
            "--out", *out,
            (QStringLiteral("archivo de salida: ") + report::ExportExtensionList()).toUtf8().toStdString())
        ->required();
    list->callback([&ctx, &exitCode, out] {
        exitCode = Run([&] {
            const QString file = QString::fromStdString(*out);
            report::FormatFromFileName(file); // refuse an unknown format before any work
            Module m(&ctx.Connect());
            m.AbrirListado();
            EnsureFolder(file);
            report::PreparedReport written;
            {
                const TerminalProgress progress;
                written = report::PrepareAndExport(m.rep->frxRptGnPplad, file, m.rep->Exportaciones);
            }
            Written(file, written);
        });
    });

    auto* layout = app.add_subcommand("layout", "los diseños guardados");
    layout->require_subcommand(1);
    auto* initial = layout->add_subcommand("initial", "el diseño inicial de una plantilla nueva (.fr3)");
    auto initialOut = std::make_shared<std::string>();
    initial->add_option("--out", *initialOut, "archivo que se escribe (la salida estándar si no se da)");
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

    auto* render = layout->add_subcommand(
        "render", "un diseño con los datos de la empresa y las funciones de palabras: el archivo dado o, con "
                  "--template, el de la plantilla");
    auto ro = std::make_shared<RenderOptions>();
    render->add_option("layout", ro->in, "archivo del diseño (.fr3); con --template, en lugar del guardado");
    render
        ->add_option(
            "--out", ro->out,
            (QStringLiteral("archivo de salida: ") + report::ExportExtensionList()).toUtf8().toStdString())
        ->required();
    render->add_option(
        "--template", ro->plantilla,
        "código de la plantilla de la empresa: su diseño guardado y su diseño de consulta como "
        "QryDQBE");
    render->add_option("--param", ro->params,
                       "valor de un control de los diálogos del diseño, NOMBRE=VALOR (uno por opción)");
    render->add_flag("--defaults", ro->defaults,
                     "los controles sin --param toman los valores guardados en el diseño");
    render->callback([&ctx, &exitCode, ro] { exitCode = Run([&] { Render(ctx, *ro); }); });

    auto* migrate =
        layout->add_subcommand("migrate", "reemplaza los objetos de consulta ADO por los de la suite");
    auto migIn = std::make_shared<std::string>();
    auto migOut = std::make_shared<std::string>();
    migrate->add_option("in", *migIn, "diseño que se migra")->required();
    migrate->add_option("out", *migOut, "diseño migrado")->required();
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
