// TDtmGnPplad, layout editing: the designer over the current template's layout, the migration of
// layouts with ADO query objects and its backup, and the query-design dataset.
#include "platform/report/designer/Designer.h"
#include "platform/rt/Application.h"
#include "platform/rt/Dialogs.h"
#include "platform/rt/Errors.h"
#include "templates/DGnPplad.h"

#include <QBuffer>
#include <QDir>
#include <QSaveFile>
#include <QStandardPaths>
#include <filesystem>
#include <system_error>

namespace templates {

const QString TDtmGnPplad::kMsjConsultaNoPreparada =
    QStringLiteral("La consulta debe ser preparada antes de crear y/o modificar el diseño del reporte.");

namespace {

const QString kDQBE = QStringLiteral("frxDBDtsDQBE");

bool UsaDQBE(const data::DataSet& ds) {
    const data::Field& f = ds.FieldByName(QStringLiteral("USA_DQBE"));
    return !f.IsNull() && f.AsString() == QLatin1String("S");
}

// A component of a path made from outside text: it names one entry of its folder, never another
// folder, on this system or on the one that may later read the backups.
QString ComponenteSeguro(const QString& text) {
    static const QString kProhibidos = QStringLiteral("/\\:*?\"<>|");
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool control = u < 0x20 || (u >= 0x7F && u < 0xA0);
        out += control || kProhibidos.contains(c) ? QChar(u'_') : c;
    }
    out.replace(QLatin1String(".."), QLatin1String("__"));
    return out;
}

QByteArray Guardar(const report::Report& r) {
    QBuffer R;
    R.open(QIODevice::ReadWrite);
    r.SaveToStream(R);
    return R.data();
}

void Cargar(report::Report& r, const QByteArray& bytes) {
    QBuffer S;
    S.setData(bytes);
    S.open(QIODevice::ReadOnly);
    r.LoadFromStream(S);
}

void EscribirRespaldo(const QString& carpeta, const QString& archivo, const QByteArray& bytes) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(carpeta.toStdString()), ec);
    if (ec)
        throw morvik::EInOutError(QStringLiteral("No se puede crear la carpeta '%1': %2")
                                      .arg(carpeta, QString::fromLocal8Bit(ec.message())));
    // Written beside and renamed over an earlier backup: a backup is whole or absent.
    QSaveFile f(archivo);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw morvik::EInOutError(
            QStringLiteral("No se puede escribir el archivo '%1': %2").arg(archivo, f.errorString()));
}

} // namespace

QString TDtmGnPplad::NombreArchivoRespaldo(const QString& nombre) {
    return ComponenteSeguro(nombre) + QStringLiteral(".fr3");
}

QString TDtmGnPplad::RespaldarPlantilla(const QByteArray& layout) {
    const QString carpeta = CarpetaRespaldo();
    const QString archivo =
        carpeta + NombreArchivoRespaldo(QryGnPplad.FieldByName(QStringLiteral("NOM_PPLA")).AsString());
    EscribirRespaldo(carpeta, archivo, TextoPlantilla::Leer(layout).Bytes());
    return archivo;
}

QString TDtmGnPplad::CarpetaRespaldo() const {
    QString escritorio = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!escritorio.endsWith(QLatin1Char('/'))) escritorio += QLatin1Char('/');
    return QDir::cleanPath(escritorio + ComponenteSeguro(CodUsua()) +
                           QStringLiteral("/Plantillas Reporteador")) +
           QLatin1Char('/');
}

void TDtmGnPplad::VerificarConsultaDiseno() {
    if (!UsaDQBE(QryGnPplad) || QryDQBE.Active()) return;
    if (FForm) {
        FForm->ShowTbsSQLQbe();
        FForm->ShowPgCDatosCampos();
    }
    throw morvik::EMorvikError(kMsjConsultaNoPreparada);
}

void TDtmGnPplad::OfrecerConsultaDiseno(bool nueva) {
    report::ReportDataSet& dqbe = Reportes.frxDBDtsDQBE;
    report::Report& design = Reportes.frxRptDesign;
    if (UsaDQBE(QryGnPplad)) {
        dqbe.Enabled = true;
        design.AddDataSet(&dqbe);
    } else if (nueva) {
        dqbe.Enabled = false;
        if (design.FindDataSet(kDQBE) >= 0) design.RemoveDataSet(kDQBE);
    }
}

void TDtmGnPplad::OfrecerGuardarDiseno() {
    if (FDisenoPendiente.isEmpty() || !QryGnPplad.IsEditing()) return;
    using morvik::Dialogs;
    morvik::Application::Guard([this] {
        if (Dialogs::Instance().Message(morvik::Application::Title(),
                                        QStringLiteral("La plantilla no se pudo grabar. El diseño sigue en la "
                                                       "plantilla que se está editando.\n"
                                                       "¿Desea guardar también el diseño en un archivo?"),
                                        Dialogs::Kind::Confirmation, Dialogs::Yes | Dialogs::No,
                                        Dialogs::Yes) != Dialogs::Yes)
            return;
        QString archivo = Dialogs::Instance().SaveFileName(
            QStringLiteral("Guardar diseño"), QStringLiteral("Diseños de reporte (*.fr3)"),
            NombreArchivoRespaldo(QryGnPplad.FieldByName(QStringLiteral("NOM_PPLA")).AsString()));
        if (archivo.isEmpty()) return;
        if (!archivo.endsWith(QLatin1String(".fr3"), Qt::CaseInsensitive)) archivo += QStringLiteral(".fr3");
        QSaveFile f(archivo);
        if (!f.open(QIODevice::WriteOnly) || f.write(FDisenoPendiente) != FDisenoPendiente.size() ||
            !f.commit())
            throw morvik::EInOutError(
                QStringLiteral("No se puede escribir el archivo '%1': %2").arg(archivo, f.errorString()));
    });
}

void TDtmGnPplad::EditarPlantilla() {
    report::Report& design = Reportes.frxRptDesign;
    data::Field& pla = QryGnPplad.FieldByName(QStringLiteral("PLA_PPLA"));
    QWidget* ventana = FForm ? FForm->Ventana() : nullptr;
    QByteArray R;
    // The list's copy may be older than the server's: design on the layout stored now. Fields
    // edited in the row and not posted stay as they are.
    if (QryGnPplad.Active() && !QryGnPplad.IsEmpty() && QryGnPplad.RereadField(pla))
        morvik::Dialogs::Instance().Message(
            morvik::Application::Title(),
            QStringLiteral("Otro usuario cambió el diseño de esta plantilla después de cargar la lista. "
                           "Se diseña sobre el diseño actual."),
            morvik::Dialogs::Kind::Information);
    // The module's defaults for what the user creates, and its export settings for the preview.
    const report::designer::DesignerSettings ajustes{Reportes.frxDesigner, &Reportes.Exportaciones};
    // A deferred layout is not null: only its size came with the list.
    if (pla.IsNull()) {
        Cargar(design, Guardar(Reportes.frxRptInicial));
        VerificarConsultaDiseno();
        OfrecerConsultaDiseno(true);
        // An error of the designer ends here, with the row untouched.
        report::designer::DesignReport(design, ventana, &ajustes);
        R = Guardar(design);
    } else {
        const QByteArray guardada = pla.AsBytes();
        QByteArray S = guardada;
        if (UsaConsultasADO(guardada)) {
            const QString carpeta = CarpetaRespaldo();
            const QString pregunta =
                QStringLiteral(
                    "Desea migrar las consultas ADO actuales al nuevo componente de consultas Tesvar?.\n"
                    "Se realizará una copia de seguridad de la plantilla actual en: \n") +
                carpeta;
            using morvik::Dialogs;
            if (Dialogs::Instance().Message(morvik::Application::Title(), pregunta,
                                            Dialogs::Kind::Confirmation, Dialogs::Yes | Dialogs::No,
                                            Dialogs::Yes) == Dialogs::Yes) {
                RespaldarPlantilla(guardada);
                S = MigrarConsultasADO(guardada);
            }
        }
        VerificarConsultaDiseno();
        Cargar(design, S);
        // Loading replaces the report's dataset list: the query design is offered to the loaded layout.
        OfrecerConsultaDiseno(false);
        try {
            report::designer::DesignReport(design, ventana, &ajustes);
        } catch (const std::exception&) {
            // Absorbed: the layout as the designer left it is stored.
        }
        R = Guardar(design);
    }
    if (!QryGnPplad.IsEditing()) {
        // On an empty list the layout starts a new template.
        if (QryGnPplad.IsEmpty())
            QryGnPplad.Insert();
        else
            QryGnPplad.Edit();
    }
    pla.SetAsBytes(R);
    FDisenoPendiente = R;
}

} // namespace templates
