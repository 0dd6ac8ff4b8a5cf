// TDtmGnPplad, layout editing: the designer over the current template's layout, the migration of
// layouts with ADO query objects and its backup, and the query-design dataset.
#include "platform/report/designer/Designer.h"
#include "platform/rt/Application.h"
#include "platform/rt/Dialogs.h"
#include "platform/rt/Errors.h"
#include "templates/DGnPplad.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>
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

// Longest component kept, in UTF-8 bytes: file systems hold 255, and the suffix and ".fr3"
// need room.
constexpr qsizetype kMaxBytesComponente = 200;

// Names the other system that may read the backups keeps for its devices, whatever follows
// the first dot.
bool Reservado(const QString& nombre) {
    static const QRegularExpression reservados(
        QStringLiteral("^(CON|PRN|AUX|NUL|COM[0-9¹²³]|LPT[0-9¹²³]|CONIN\\$|CONOUT\\$)$"),
        QRegularExpression::CaseInsensitiveOption);
    return reservados.match(nombre.section(QLatin1Char('.'), 0, 0).trimmed()).hasMatch();
}

// A component of a path made from outside text: it names one entry of its folder, never another
// folder or a device, on this system or on the one that may later read the backups, and reads
// as it is (no character that reorders or hides text). A name that had to change ends in '~'
// and a digest of the name as it was, so two names that clean to the same text stay two files;
// '~' is itself changed, so only that suffix carries one.
QString ComponenteSeguro(const QString& text) {
    static const QString kProhibidos = QStringLiteral("/\\:*?\"<>|~");
    QString out;
    out.reserve(text.size());
    bool cambio = false;
    for (const char32_t u : text.toUcs4()) {
        const bool control = u < 0x20 || (u >= 0x7F && u < 0xA0);
        // Bidirectional overrides and isolates, zero-width characters, the byte order mark.
        const bool formato = QChar::category(u) == QChar::Other_Format;
        const bool sustituto = u >= 0xD800 && u < 0xE000; // half of a pair, alone
        if (control || formato || sustituto || (u < 0x80 && kProhibidos.contains(QChar(u)))) {
            out += QChar(u'_');
            cambio = true;
        } else {
            out += QString::fromUcs4(&u, 1);
        }
    }
    if (out.contains(QLatin1String(".."))) {
        out.replace(QLatin1String(".."), QLatin1String("__"));
        cambio = true;
    }
    // Trailing dots and blanks are dropped by the other system: "a." would be "a".
    for (qsizetype i = out.size() - 1; i >= 0 && (out[i] == QLatin1Char('.') || out[i] == QLatin1Char(' '));
         --i) {
        out[i] = QLatin1Char('_');
        cambio = true;
    }
    if (out.isEmpty() || out == QLatin1String(".")) {
        out = QStringLiteral("_");
        cambio = true;
    }
    if (Reservado(out)) {
        out.prepend(QLatin1Char('_'));
        cambio = true;
    }
    if (out.toUtf8().size() > kMaxBytesComponente) {
        QString corto;
        qsizetype bytes = 0;
        for (const char32_t u : out.toUcs4()) {
            const QString c = QString::fromUcs4(&u, 1);
            bytes += c.toUtf8().size();
            if (bytes > kMaxBytesComponente) break;
            corto += c;
        }
        out = corto;
        cambio = true;
    }
    if (cambio)
        out += QLatin1Char('~') +
               QString::fromLatin1(
                   QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
    return out;
}

// The reason in Spanish: the system's own text would be in its language.
QString Motivo(const std::error_code& ec) {
    switch (static_cast<std::errc>(ec.value())) {
    case std::errc::file_exists:
    case std::errc::not_a_directory:
        return QStringLiteral("una parte de la ruta es un archivo, no una carpeta");
    case std::errc::permission_denied:
    case std::errc::operation_not_permitted:
        return QStringLiteral("no hay permiso para crearla");
    case std::errc::no_space_on_device:
        return QStringLiteral("no hay espacio en el disco");
    case std::errc::read_only_file_system:
        return QStringLiteral("el disco es de solo lectura");
    case std::errc::filename_too_long:
        return QStringLiteral("la ruta es demasiado larga");
    case std::errc::no_such_file_or_directory:
        return QStringLiteral("una carpeta de la ruta no existe");
    default:
        return QStringLiteral("error del sistema número %1").arg(ec.value());
    }
}

QString Motivo(const QSaveFile& f) {
    switch (f.error()) {
    case QFileDevice::PermissionsError:
        return QStringLiteral("no hay permiso para escribirlo");
    case QFileDevice::ResourceError:
        return QStringLiteral("no hay espacio en el disco");
    case QFileDevice::OpenError:
        return QStringLiteral("no se pudo abrir para escribir");
    default:
        return QStringLiteral("no se pudo escribir completo");
    }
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
        throw morvik::EInOutError(
            QStringLiteral("No se puede crear la carpeta '%1': %2").arg(carpeta, Motivo(ec)));
    // Written beside and renamed over an earlier backup: a backup is whole or absent.
    QSaveFile f(archivo);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw morvik::EInOutError(
            QStringLiteral("No se puede escribir el archivo '%1': %2").arg(archivo, Motivo(f)));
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
        if (Dialogs::Instance().Message(
                morvik::Application::Title(),
                QStringLiteral("La plantilla no se pudo grabar. El diseño sigue en la "
                               "plantilla que se está editando.\n"
                               "¿Desea guardar también el diseño en un archivo?"),
                Dialogs::Kind::Confirmation, Dialogs::Yes | Dialogs::No, Dialogs::Yes) != Dialogs::Yes)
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
                QStringLiteral("No se puede escribir el archivo '%1': %2").arg(archivo, Motivo(f)));
    });
}

namespace {

// The message of the error being handled, when it is one of ours.
QString ErrorActual() {
    try {
        if (std::exception_ptr e = std::current_exception()) std::rethrow_exception(e);
    } catch (const morvik::Exception& e) {
        return e.Message();
    } catch (...) {
    }
    return {};
}

bool EsSello(const QString& campo) {
    return campo.startsWith(QLatin1String("ACT_"), Qt::CaseInsensitive);
}

} // namespace

bool TDtmGnPplad::OfrecerRecargar() {
    const QString error = ErrorActual();
    if (QryGnPplad.State() != data::DataSetState::dsEdit ||
        !error.contains(QLatin1String("modificado por otro usuario")))
        return false;
    using morvik::Dialogs;
    Dialogs& dialogos = Dialogs::Instance();
    if (dialogos.Message(
            morvik::Application::Title(),
            error + QStringLiteral(".\n¿Desea leer de nuevo la plantilla del servidor? Su cambio "
                                   "queda aparte para aplicarlo otra vez o descartarlo."),
            Dialogs::Kind::Confirmation, Dialogs::Yes | Dialogs::No, Dialogs::Yes) != Dialogs::Yes) {
        // The row stays as the user left it; the question already said why.
        OfrecerGuardarDiseno();
        morvik::Abort();
    }
    // The user's values, then the ones the edit started from: the difference is the change.
    QList<QPair<QString, QVariant>> mios;
    for (int i = 0; i < QryGnPplad.FieldCount(); ++i) {
        const data::Field& f = QryGnPplad.Fields(i);
        if (f.IsData() && !EsSello(f.FieldName())) mios.append({f.FieldName(), f.Value()});
    }
    const QByteArray diseno = FDisenoPendiente;
    const QVariant codigo = QryGnPplad.FieldByName(QStringLiteral("COD_PPLA")).Value();
    QryGnPplad.Cancel();
    QList<QPair<QString, QVariant>> cambio;
    QStringList nombres;
    for (const auto& [campo, valor] : mios) {
        data::Field& f = QryGnPplad.FieldByName(campo);
        if (f.Value() == valor) continue;
        cambio.append({campo, valor});
        nombres << f.DisplayName();
    }
    QryGnPplad.Refresh();
    QryGnPplad.Locate(QStringLiteral("COD_PPLA"), codigo);
    if (cambio.isEmpty() ||
        dialogos.Message(
            morvik::Application::Title(),
            QStringLiteral("La plantilla se leyó de nuevo del servidor.\n¿Desea aplicar otra vez su "
                           "cambio (%1)? Si no, se descarta.")
                .arg(nombres.join(QStringLiteral(", "))),
            Dialogs::Kind::Confirmation, Dialogs::Yes | Dialogs::No, Dialogs::Yes) != Dialogs::Yes)
        morvik::Abort();
    QryGnPplad.Edit();
    for (const auto& [campo, valor] : cambio)
        QryGnPplad.FieldByName(campo).SetValue(valor);
    FDisenoPendiente = diseno;
    // The user already read why; the row waits, changed again, to be saved.
    morvik::Abort();
}

void TDtmGnPplad::EditarPlantilla() {
    report::Report& design = Reportes.frxRptDesign;
    data::Field& pla = QryGnPplad.FieldByName(QStringLiteral("PLA_PPLA"));
    QWidget* ventana = FForm ? FForm->Ventana() : nullptr;
    QByteArray R;
    QByteArray cargado; // the layout as the designer received it
    // The list's copy may be older than the server's: design on the layout stored now. Fields
    // edited in the row and not posted stay as they are.
    if (QryGnPplad.Active() && !QryGnPplad.IsEmpty() && QryGnPplad.RereadField(pla))
        morvik::Dialogs::Instance().Message(
            morvik::Application::Title(),
            QStringLiteral("Otro usuario cambió el diseño de esta plantilla después de cargar la lista. "
                           "Se diseña sobre el diseño actual."),
            morvik::Dialogs::Kind::Information);
    // The module's defaults for what the user creates, and its export settings for the preview.
    // The template's name titles the designer, the file it suggests and what its preview exports.
    const report::designer::DesignerSettings ajustes{
        Reportes.frxDesigner, &Reportes.Exportaciones,
        QryGnPplad.FieldByName(QStringLiteral("NOM_PPLA")).AsString().trimmed(), true};
    // A deferred layout is not null: only its size came with the list.
    if (pla.IsNull()) {
        Cargar(design, Guardar(Reportes.frxRptInicial));
        VerificarConsultaDiseno();
        OfrecerConsultaDiseno(true);
        cargado = Guardar(design);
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
        // A migrated layout is a change even when the designer makes none.
        if (S == guardada) cargado = Guardar(design);
        try {
            report::designer::DesignReport(design, ventana, &ajustes);
        } catch (const std::exception&) {
            // Absorbed: the layout as the designer left it is stored.
        }
        R = Guardar(design);
    }
    // Opened and closed without a change: the template is not being modified.
    if (!QryGnPplad.IsEditing() && !QryGnPplad.IsEmpty() && !cargado.isNull() && R == cargado) return;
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
