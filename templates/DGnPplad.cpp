#include "templates/DGnPplad.h"

#include "platform/rt/Application.h"
#include "platform/rt/Dialogs.h"
#include "platform/rt/Errors.h"
#include "platform/rt/Session.h"

#include <QFile>
#include <QIODevice>
#include <utility>

namespace templates {

using data::DataSet;
using data::DataSetState;
using data::Field;
using wire::FieldType;

QStringList SqlGnDfadc() {
    return {QStringLiteral("Select * from GN_DFADC"), QStringLiteral("where  COD_EMPR = :COD_EMPR"),
            QStringLiteral("  and  COD_PPLA = :COD_PPLA")};
}

QStringList SqlGnPplad() {
    return {QStringLiteral("SELECT ACT_USUA,ACT_HORA,ACT_ESTA,"),
            QStringLiteral("       COD_EMPR,CAS_CONT,COD_PPLA,"),
            QStringLiteral("       NOM_PPLA,PLA_PPLA,COD_DOCU,"),
            QStringLiteral("       COD_GENE,MAN_DGST,EMA_NOTI,"),
            QStringLiteral("       TXT_NOTI,MAN_INGD,MAN_PAKC,"),
            QStringLiteral("       MAN_ONLI,KEY_FLDS,MAN_FLWT,"),
            QStringLiteral("       COD_TIPO,MAN_GRAF,MAN_MKWR,"),
            QStringLiteral("       USA_DQBE,QBE_SSQL,ADJ_GUID,"),
            QStringLiteral("       MAN_FLAD"),
            QStringLiteral("       FROM GN_PPLAD")};
}

const QString TDtmGnPplad::kSqlBorrarEtapas = QStringLiteral(
    "Delete from GN_DFADC             WHERE (COD_EMPR = :P_COD_EMPR)    AND (COD_PPLA = :P_COD_PPLA) ");
const QString TDtmGnPplad::kSqlBorrarGrafo =
    QStringLiteral("Delete from GN_GRPLA WHERE (COD_EMPR = :P_COD_EMPR) AND (COD_PPLA = :P_COD_PPLA)");

namespace {

const QString S = QStringLiteral("S");
const QString N = QStringLiteral("N");

Field& Add(data::DataSet& ds, const QString& name, FieldType type, int size, bool required,
           const QString& label = QString()) {
    Field& f = ds.AddField(name, type, size);
    f.SetRequired(required);
    if (!label.isEmpty()) f.SetDisplayLabel(label);
    return f;
}

void Key(Field& f) {
    f.SetProviderFlags(f.ProviderFlags() | data::pfInKey);
}
// Delivered with the row, never written back.
void NotUpdated(Field& f) {
    f.SetProviderFlags(0);
}

struct Col {
    const char* name;
    FieldType type;
    int size;
    bool required;
    const char* label;
};

// The 28 data fields of the template sets, in the dataset's order; the display fields sit
// between NOM_DOCU..MAN_GRAF and after QBE_SSQL and are added separately.
constexpr Col kGnPplad[] = {
    {"ACT_USUA", FieldType::ftString, 8, true, "Usuario"},
    {"ACT_HORA", FieldType::ftDateTime, 0, true, "Hora"},
    {"ACT_ESTA", FieldType::ftFixedChar, 1, true, "Estado"},
    {"COD_EMPR", FieldType::ftSmallint, 0, true, "Cód. Empresa"},
    {"CAS_CONT", FieldType::ftInteger, 0, false, "Secuencial WorkFlow"},
    {"COD_PPLA", FieldType::ftInteger, 0, true, "Código"},
    {"NOM_PPLA", FieldType::ftString, 128, true, "Nombre"},
    {"PLA_PPLA", FieldType::ftBlob, 0, false, "Plantilla"},
    {"COD_DOCU", FieldType::ftSmallint, 0, false, "Código Documento"},
    {"COD_GENE", FieldType::ftFloat, 0, false, "Responsable Firma"},
    {"MAN_DGST", FieldType::ftString, 1, false, "Maneja Firma Digital"},
    {"EMA_NOTI", FieldType::ftString, 1, false, "Notificaciones x Correo"},
    {"TXT_NOTI", FieldType::ftMemo, 0, false, "texto Notificación"},
    {"MAN_INGD", FieldType::ftString, 1, false, "Maneja Interfaz Documental"},
    {"MAN_PAKC", FieldType::ftString, 1, false, "Aplica Parametros Morvik"},
    {"MAN_ONLI", FieldType::ftString, 1, false, "Tareas En Linea"},
    {"KEY_FLDS", FieldType::ftString, 255, false, "Campos Llave Generaciòn"},
    {"MAN_FLWT", FieldType::ftString, 1, true, "Flujo de Tareas"},
    {"COD_TIPO", FieldType::ftSmallint, 0, false, "Tipo Documento"},
    {"NOM_EMPL", FieldType::ftString, 150, false, "Nombre Empleado"},
    {"NOM_TIPO", FieldType::ftString, 150, false, "Nombre Tipo"},
    {"NOM_DOCU", FieldType::ftString, 150, false, "Nombre Documento"},
    {"MAN_GRAF", FieldType::ftString, 1, false, "Maneja Grafo"},
    {"MAN_MKWR", FieldType::ftString, 1, false, "Maneja Marca de Agua"},
    {"USA_DQBE", FieldType::ftString, 1, false, "Usar Diseño QBE"},
    {"QBE_SSQL", FieldType::ftMemo, 0, false, "Sentencia SQL QBE"},
    {"ADJ_GUID", FieldType::ftString, 36, false, "Identificador Anexo"},
    {"MAN_FLAD", FieldType::ftString, 1, false, "Maneja Flujo Aprobacion"},
};

void AddGnPpladColumn(data::DataSet& ds, const Col& c, bool labels) {
    Field& f = Add(ds, QString::fromUtf8(c.name), c.type, c.size, c.required,
                   labels ? QString::fromUtf8(c.label) : QString());
    const QString name = f.FieldName();
    if (name == QLatin1String("COD_EMPR") || name == QLatin1String("COD_PPLA")) Key(f);
    if (name.startsWith(QLatin1String("NOM_")) && name != QLatin1String("NOM_PPLA")) NotUpdated(f);
}

// The server's date-time may arrive as a date-time, as ISO text or as the platform's day number.
QDateTime ToDateTime(const QVariant& v) {
    if (v.metaType().id() == QMetaType::QDateTime) return v.toDateTime();
    if (v.metaType().id() == QMetaType::QString) {
        QDateTime d = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
        if (!d.isValid()) d = QDateTime::fromString(v.toString(), Qt::ISODate);
        if (d.isValid()) return d;
    } else if (v.canConvert<double>() && v.isValid() && !v.isNull()) {
        bool ok = false;
        const double days = v.toDouble(&ok);
        if (ok) return QDateTime(QDate(1899, 12, 30), QTime(0, 0)).addMSecs(qint64(days * 86400000.0 + 0.5));
    }
    throw morvik::EConvertError(
        QStringLiteral("'%1' no es un valor de fecha y hora válido").arg(v.toString()));
}

bool Is(const Field& f, const QString& flag) {
    return !f.IsNull() && f.AsString() == flag;
}

QStringList SqlTipo() {
    return {QStringLiteral("Select NOM_TIPO from GN_DETID"), QStringLiteral(" where COD_EMPR = :COD_EMPR  "),
            QStringLiteral("   and COD_TIPO = :COD_TIPO  ")};
}

QStringList SqlDocumento() {
    return {QStringLiteral("Select NOM_DOCU from BI_DOCUM"), QStringLiteral(" where COD_EMPR = :COD_EMPR  "),
            QStringLiteral("   and COD_DOCU = :COD_DOCU  ")};
}

QStringList SqlEmpleado() {
    return {QStringLiteral("Select APE_EMPL, NOM_EMPL from BI_EMPLE"),
            QStringLiteral(" where COD_EMPR = :COD_EMPR  "), QStringLiteral("   and COD_EMPL = :COD_EMPL  ")};
}

} // namespace

TDtmGnPplad::TDtmGnPplad() {
    // --- QryGnPplad ----------------------------------------------------------------------
    QryGnPplad.SetProviderName(QStringLiteral("DtsPGnPplad"));
    QryGnPplad.SetSQL(SqlGnPplad());
    QryGnPplad.SetSMainTable(QStringLiteral("GN_PPLAD"));
    QryGnPplad.SetCaption(QStringLiteral("Plantillas"));
    QryGnPplad.SetSAuditFields(true);
    for (const Col& c : kGnPplad) {
        const QString name = QString::fromUtf8(c.name);
        if (name == QLatin1String("ADJ_GUID")) {
            Field& emp = QryGnPplad.AddField(QStringLiteral("DtfNmbEmpresa"), FieldType::ftString, 80,
                                             data::FieldKind::fkLookup);
            emp.SetDisplayLabel(QStringLiteral("Nombre Empresa"));
            emp.KeyFields = emp.LookupKeyFields = QStringLiteral("COD_EMPR");
            emp.LookupResultField = QStringLiteral("NOM_EMPR");
            QryGnPplad.AddCalcField(QStringLiteral("DtfNmbTipo"), FieldType::ftString, 150)
                .SetDisplayLabel(QStringLiteral("Descripción Tipo"));
            QryGnPplad.AddCalcField(QStringLiteral("DtfNmbEmpleado"), FieldType::ftString, 150)
                .SetDisplayLabel(QStringLiteral("Empleado"));
            QryGnPplad.AddCalcField(QStringLiteral("DtfNmbDocumento"), FieldType::ftString, 150)
                .SetDisplayLabel(QStringLiteral("Descripción Documento"));
        }
        AddGnPpladColumn(QryGnPplad, c, true);
        AddGnPpladColumn(SClntGnPplad, c, false);
    }
    SClntGnPplad.SetProviderName(QStringLiteral("DtsPGnPplad"));
    SClntGnPplad.SetSQL(SqlGnPplad());
    SClntGnPplad.SetSMainTable(QStringLiteral("GN_PPLAD"));
    SClntGnPplad.SetSAuditFields(true);

    // A delivered name describes the code it came with; any other code must be looked up.
    for (const char* pair : {"COD_TIPO:NOM_TIPO", "COD_DOCU:NOM_DOCU", "COD_GENE:NOM_EMPL"}) {
        const QStringList p = QString::fromLatin1(pair).split(QLatin1Char(':'));
        const QString nameField = p[1];
        QryGnPplad.FieldByName(p[0]).OnChange = [this, nameField](Field& code) {
            Field& name = QryGnPplad.FieldByName(nameField);
            const QVariant want = code.Value() == code.OldValue() ? name.OldValue() : QVariant();
            if (name.Value() != want) name.SetValue(want);
        };
    }

    // --- QryGnPepla ------------------------------------------------------------------------
    QryGnPepla.SetProviderName(QStringLiteral("DtsPGnPepla"));
    QryGnPepla.SetSAuditFields(true);
    QryGnPepla.GetParams().CreateParam(FieldType::ftSmallint, QStringLiteral("PSM_COD_EMPR"));
    QryGnPepla.GetParams().CreateParam(FieldType::ftInteger, QStringLiteral("PIN_COD_PPLA"));
    Add(QryGnPepla, QStringLiteral("COD_PPLA"), FieldType::ftInteger, 0, false);

    SClntDtStTemporal.SetProviderName(QStringLiteral("DtsPTemporal"));

    // --- SClntGnDfadc ------------------------------------------------------------------------
    SClntGnDfadc.SetProviderName(QStringLiteral("SPrvdrGnDfadc"));
    SClntGnDfadc.SetCaption(QStringLiteral("Etapas de aprobación"));
    SClntGnDfadc.SetSQL(SqlGnDfadc());
    SClntGnDfadc.ParamByName(QStringLiteral("COD_EMPR")).SetDataType(FieldType::ftSmallint);
    SClntGnDfadc.ParamByName(QStringLiteral("COD_PPLA")).SetDataType(FieldType::ftInteger);
    // The audit and company fields carry the template's labels: the stage search offers them.
    Add(SClntGnDfadc, QStringLiteral("ACT_USUA"), FieldType::ftString, 8, true, QStringLiteral("Usuario"));
    Add(SClntGnDfadc, QStringLiteral("ACT_HORA"), FieldType::ftDateTime, 0, true, QStringLiteral("Hora"));
    Add(SClntGnDfadc, QStringLiteral("ACT_ESTA"), FieldType::ftFixedChar, 1, true, QStringLiteral("Estado"));
    Key(Add(SClntGnDfadc, QStringLiteral("COD_EMPR"), FieldType::ftSmallint, 0, true,
            QStringLiteral("Cód. Empresa")));
    Key(Add(SClntGnDfadc, QStringLiteral("COD_PPLA"), FieldType::ftInteger, 0, true,
            QStringLiteral("Plantilla")));
    Key(Add(SClntGnDfadc, QStringLiteral("SEC_ETFA"), FieldType::ftSmallint, 0, true,
            QStringLiteral("Secuencial Etapa")));
    Add(SClntGnDfadc, QStringLiteral("NOM_ETFA"), FieldType::ftString, 100, true,
        QStringLiteral("Nombre Etapa"));
    Add(SClntGnDfadc, QStringLiteral("COD_RTFA"), FieldType::ftFloat, 0, true, QStringLiteral("Responsable"));
    SClntGnDfadc.AddCalcField(QStringLiteral("DtfNmbEmpleado"), FieldType::ftString, 100)
        .SetDisplayLabel(QStringLiteral("Nombres"));

    // --- SClntDtStGnGrpla --------------------------------------------------------------------
    SClntDtStGnGrpla.SetProviderName(QStringLiteral("SPrvdrGnGrpla"));
    SClntDtStGnGrpla.SetCaption(QStringLiteral("Grafo de la plantilla"));
    SClntDtStGnGrpla.GetParams().CreateParam(FieldType::ftSmallint, QStringLiteral("P_COD_EMPR"));
    SClntDtStGnGrpla.GetParams().CreateParam(FieldType::ftInteger, QStringLiteral("P_COD_PPLA"));
    Add(SClntDtStGnGrpla, QStringLiteral("ACT_USUA"), FieldType::ftString, 8, true);
    Add(SClntDtStGnGrpla, QStringLiteral("ACT_HORA"), FieldType::ftDateTime, 0, true);
    Add(SClntDtStGnGrpla, QStringLiteral("ACT_ESTA"), FieldType::ftFixedChar, 1, true);
    Key(Add(SClntDtStGnGrpla, QStringLiteral("COD_EMPR"), FieldType::ftSmallint, 0, true,
            QStringLiteral("Cód. Empresa")));
    Add(SClntDtStGnGrpla, QStringLiteral("CAS_CONT"), FieldType::ftInteger, 0, false);
    Key(Add(SClntDtStGnGrpla, QStringLiteral("COD_PPLA"), FieldType::ftInteger, 0, true,
            QStringLiteral("Plantilla")));
    Add(SClntDtStGnGrpla, QStringLiteral("GRA_DGST"), FieldType::ftBlob, 0, false);

    // --- QryGnDplad --------------------------------------------------------------------------
    QryGnDplad.SetProviderName(QStringLiteral("DtsPGnDplad"));
    QryGnDplad.GetParams().CreateParam(FieldType::ftSmallint, QStringLiteral("PSM_COD_EMPR"));
    QryGnDplad.GetParams().CreateParam(FieldType::ftInteger, QStringLiteral("PIN_COD_PPLA"));
    Add(QryGnDplad, QStringLiteral("ACT_USUA"), FieldType::ftString, 8, true);
    Add(QryGnDplad, QStringLiteral("ACT_HORA"), FieldType::ftDateTime, 0, true);
    Add(QryGnDplad, QStringLiteral("ACT_ESTA"), FieldType::ftString, 1, true);
    Add(QryGnDplad, QStringLiteral("ADJ_GUID"), FieldType::ftString, 36, false);
    Key(Add(QryGnDplad, QStringLiteral("COD_EMPR"), FieldType::ftSmallint, 0, true));
    Key(Add(QryGnDplad, QStringLiteral("COD_PPLA"), FieldType::ftInteger, 0, true));
    Key(Add(QryGnDplad, QStringLiteral("COD_OPCI"), FieldType::ftInteger, 0, true));
    QryGnDplad.AddCalcField(QStringLiteral("DtfNmbOpci"), FieldType::ftString, 128)
        .SetDisplayLabel(QStringLiteral("Nombre Opción"));

    // --- QryTemporal, QryGnEmpre, QryDQBE ----------------------------------------------------
    QryTemporal.SetProviderName(QStringLiteral("DtsPTemporal"));
    QryTemporal.SetSAuditFields(true);
    QryTemporal.GetParams().CreateParam(FieldType::ftSmallint, QStringLiteral("PSM_COD_EMPR"));
    QryGnEmpre.SetProviderName(QStringLiteral("DtsPGnEmpre"));
    QryGnEmpre.SetSAuditFields(true);
    QryGnEmpre.GetParams().CreateParam(FieldType::ftSmallint, QStringLiteral("PSM_COD_EMPR"));
    // QryTemporal keeps no fields of its own: the amount routines read the currency columns of
    // their own statement through it, which fixed company columns would hide.
    Add(QryGnEmpre, QStringLiteral("COD_EMPR"), FieldType::ftSmallint, 0, true);
    Add(QryGnEmpre, QStringLiteral("NOM_EMPR"), FieldType::ftString, 80, false);
    Add(QryGnEmpre, QStringLiteral("NIT_EMPR"), FieldType::ftFloat, 0, false);
    Add(QryGnEmpre, QStringLiteral("PAI_EMPR"), FieldType::ftSmallint, 0, false);
    Add(QryGnEmpre, QStringLiteral("BMP_REPO"), FieldType::ftBlob, 0, false);
    QryDQBE.SetProviderName(QStringLiteral("DtsPDQBE"));
    Reportes.SetQryDQBE(&QryDQBE);

    // --- events of the stored layout ---------------------------------------------------------
    QryGnPplad.OnNewRecord = [this](DataSet& d) { QryGnPpladNewRecord(d); };
    QryGnPplad.AfterEdit = [this](DataSet& d) { QryGnPpladAfterEdit(d); };
    QryGnPplad.BeforePost = [this](DataSet& d) { QryGnPpladBeforePost(d); };
    QryGnPplad.OnCalcFields = [this](DataSet& d) { QryGnPpladCalcFields(d); };
    QryGnPplad.BeforeDelete = [this](DataSet& d) { QryGnPpladBeforeDelete(d); };
    QryGnPplad.AfterPost = [this](DataSet& d) {
        FDisenoPendiente.clear();
        QryGnPpladAfterPost(d);
    };
    QryGnPplad.AfterCancel = [this](DataSet&) { FDisenoPendiente.clear(); };
    QryGnPplad.OnPostError = [this](DataSet&) {
        if (!OfrecerRecargar()) OfrecerGuardarDiseno();
    };
    QryGnPplad.FieldByName(QStringLiteral("USA_DQBE")).OnValidate = [this](Field& f) {
        QryGnPpladUSA_DQBEValidate(f);
    };
    QryGnDplad.BeforeInsert = [this](DataSet& d) { QryGnDpladBeforeInsert(d); };
    QryGnDplad.BeforePost = [this](DataSet& d) { QryGnDpladBeforePost(d); };
    QryGnDplad.OnCalcFields = [this](DataSet& d) { QryGnDpladCalcFields(d); };
    SClntGnDfadc.BeforeInsert = [this](DataSet& d) { SClntGnDfadcBeforeInsert(d); };
    SClntGnDfadc.OnNewRecord = [this](DataSet& d) { SClntGnDfadcNewRecord(d); };
    SClntGnDfadc.BeforePost = [this](DataSet& d) { SClntGnDfadcBeforePost(d); };
    SClntGnDfadc.OnCalcFields = [this](DataSet& d) { SClntGnDfadcCalcFields(d); };
    SClntDtStGnGrpla.OnNewRecord = [this](DataSet& d) { SClntDtStGnGrplaNewRecord(d); };

    DataModuleCreate();
}

TDtmGnPplad::~TDtmGnPplad() = default;

void TDtmGnPplad::DataModuleCreate() {
    QryGnPplad.AfterScroll = [this](DataSet& d) { QryGnPpladAfterScroll(d); };
    // The report engine keeps every registration it is given; one set is enough.
    if (!FBoFuncionesRegistradas) {
        Reportes.RegistrarFunciones();
        FBoFuncionesRegistradas = true;
    }
}

void TDtmGnPplad::SetConnection(net::Connection* connection) {
    FConnection = connection;
    for (data::SClientDataSet* ds :
         {&QryGnPplad, &SClntGnPplad, &QryGnPepla, &SClntDtStTemporal, &SClntGnDfadc, &SClntDtStGnGrpla,
          &QryGnDplad, &QryTemporal, &QryGnEmpre, &QryDQBE})
        ds->SetRemoteServer(connection);
}

void TDtmGnPplad::SetCompanyList(data::DataSet* cdsGnEmpre) {
    QryGnPplad.FieldByName(QStringLiteral("DtfNmbEmpresa")).LookupDataSet = cdsGnEmpre;
}

// ------------------------------------------------------------------ session and server

QString TDtmGnPplad::CodUsua() const {
    return FForm ? FForm->CodUsua() : gStCodiUsua;
}

int TDtmGnPplad::CodEmpr() {
    return morvik::Application::Tag();
}

QDateTime TDtmGnPplad::BuscarFechaServidor() {
    if (!FConnection)
        throw morvik::EDatabaseError(QStringLiteral("Falta la conexión con el servidor de aplicaciones"));
    QVariantList none;
    return ToDateTime(FConnection->Call(QStringLiteral("BuscarFechaServidor"), none));
}

// ------------------------------------------------------------------ template record

void TDtmGnPplad::QryGnPpladNewRecord(DataSet& ds) {
    DescartarPendientes();
    ds.FieldByName(QStringLiteral("MAN_FLWT")).SetAsString(N);
    ds.FieldByName(QStringLiteral("COD_EMPR")).SetAsInteger(CodEmpr());
    ds.FieldByName(QStringLiteral("ACT_USUA")).SetAsString(CodUsua());
    ds.FieldByName(QStringLiteral("ACT_HORA")).SetAsDateTime(BuscarFechaServidor());
    ds.FieldByName(QStringLiteral("ACT_ESTA")).SetAsString(QStringLiteral("A"));
    ds.FieldByName(QStringLiteral("USA_DQBE")).SetAsString(N);
}

void TDtmGnPplad::QryGnPpladAfterEdit(DataSet& ds) {
    DescartarPendientes();
    ds.FieldByName(QStringLiteral("ACT_USUA")).SetAsString(CodUsua());
    ds.FieldByName(QStringLiteral("ACT_HORA")).SetAsDateTime(BuscarFechaServidor());
    ds.FieldByName(QStringLiteral("ACT_ESTA")).SetAsString(QStringLiteral("M"));
}

void TDtmGnPplad::DescartarPendientes() {
    FSentencias.clear();
    FBorrados.clear();
    FBoQuitarGrafo = false;
    FBoInsertada = false;
    QryGnPplad.ApplyOptions().remove(QStringLiteral("EjecutarSQL"));
}

void TDtmGnPplad::Encolar(const QVariantList& statement) {
    FSentencias.append(QVariant(statement));
}

void TDtmGnPplad::QryGnPpladBeforePost(DataSet& ds) {
    // What an earlier, refused post queued is decided again from the row as it stands now.
    DescartarPendientes();

    SClntDtStTemporal.Close();
    SClntDtStTemporal.SetCommandText(QStringLiteral("Select * from GN_LOGBO where 1 = 0"));
    SClntDtStTemporal.Open();

    auto f = [&](const char* name) -> Field& { return ds.FieldByName(QString::fromLatin1(name)); };
    f("ACT_USUA").SetAsString(CodUsua());
    FBoInsertada = ds.State() == DataSetState::dsInsert;
    if (ds.State() == DataSetState::dsInsert) {
        f("ACT_ESTA").SetAsString(QStringLiteral("A"));
        f("COD_EMPR").SetAsInteger(CodEmpr());
    }
    if (ds.State() == DataSetState::dsEdit) f("ACT_ESTA").SetAsString(QStringLiteral("M"));

    // What the rules below delete is read from the row before they clear anything; the user is
    // asked once the row has passed every check, and "No" gives the row back as it was.
    const QString borrados = BorradosAlGrabar(ds);
    QVariantList antes;
    for (int i = 0; i < ds.FieldCount(); ++i)
        antes << ds.Fields(i).Value();

    bool borrarGrafo = false;
    if (Is(f("MAN_FLWT"), N)) {
        for (const char* name : {"COD_DOCU", "COD_GENE", "COD_TIPO", "TXT_NOTI", "DtfNmbTipo"})
            f(name).Clear();
        for (const char* name :
             {"MAN_PAKC", "MAN_ONLI", "EMA_NOTI", "MAN_INGD", "MAN_DGST", "MAN_GRAF", "MAN_MKWR", "MAN_FLAD"})
            f(name).SetAsString(N);
        Encolar(SentenciaBorrarEtapas());
    }
    if (Is(f("MAN_FLWT"), S)) {
        if (Is(f("MAN_INGD"), S)) {
            if (f("COD_TIPO").IsNull())
                throw morvik::EMorvikError(
                    QStringLiteral("No existe Tipo Documental asociado para Interface!!. Verifique"));
        } else {
            f("COD_TIPO").Clear();
            f("DtfNmbTipo").Clear();
        }

        if (Is(f("MAN_FLAD"), N)) Encolar(SentenciaBorrarEtapas());

        if (Is(f("MAN_DGST"), S)) {
            if (f("COD_GENE").IsNull() && Is(f("MAN_ONLI"), S))
                throw morvik::EMorvikError(QStringLiteral(
                    "No existe Funcionario Responsable asociado para Firma Digital!!. Verifique"));
            borrarGrafo = f("MAN_GRAF").IsNull() || Is(f("MAN_GRAF"), N);
        } else {
            for (const char* name : {"MAN_GRAF", "COD_GENE", "MAN_MKWR", "DtfNmbEmpleado"})
                f(name).Clear();
            borrarGrafo = true;
        }
    }

    // A code typed by hand must name a row of the company; unchanged ones were checked before.
    VerificarCodigo(f("COD_TIPO"), SqlTipo(), QStringLiteral("COD_TIPO"),
                    QStringLiteral("el Tipo Documental"));
    VerificarCodigo(f("COD_DOCU"), SqlDocumento(), QStringLiteral("COD_DOCU"),
                    QStringLiteral("el Documento Asociado"));
    VerificarCodigo(f("COD_GENE"), SqlEmpleado(), QStringLiteral("COD_EMPL"),
                    QStringLiteral("el Responsable Firma"));

    // Only an image row of this template is deleted.
    if (borrarGrafo && !SClntDtStGnGrpla.IsEmpty()) {
        const QVariant empr = SClntDtStGnGrpla.FieldByName(QStringLiteral("COD_EMPR")).Value();
        const QVariant ppla = SClntDtStGnGrpla.FieldByName(QStringLiteral("COD_PPLA")).Value();
        if (empr == f("COD_EMPR").Value() && ppla == f("COD_PPLA").Value()) {
            Encolar({kSqlBorrarGrafo, empr, ppla});
            FBoQuitarGrafo = true;
            FGrafoEmpr = empr;
            FGrafoPpla = ppla;
        }
    }

    if (!borrados.isEmpty())
        // Nothing the post is sure to refuse is asked about first.
        for (int i = 0; i < ds.FieldCount(); ++i)
            if (const Field& c = ds.Fields(i); c.IsData() && c.Required() && !c.ReadOnly() && c.IsNull())
                throw morvik::EDatabaseError(
                    QStringLiteral("El campo '%1' debe tener un valor").arg(c.DisplayName()));
    if (!borrados.isEmpty() &&
        morvik::Dialogs::Instance().Message(
            morvik::Application::Title(),
            QStringLiteral("Al grabar se borrarán %1. ¿Desea continuar?").arg(borrados),
            morvik::Dialogs::Kind::Confirmation, morvik::Dialogs::Yes | morvik::Dialogs::No,
            morvik::Dialogs::No) != morvik::Dialogs::Yes) {
        for (int i = 0; i < ds.FieldCount() && i < antes.size(); ++i) {
            Field& campo = ds.Fields(i);
            if (!campo.IsData() || campo.Value() == antes[i]) continue;
            if (antes[i].isNull())
                campo.Clear();
            else
                campo.SetValue(antes[i]);
        }
        DescartarPendientes();
        morvik::Abort();
    }
    if (!FSentencias.isEmpty()) QryGnPplad.ApplyOptions()[QStringLiteral("EjecutarSQL")] = FSentencias;
}

QString TDtmGnPplad::BorradosAlGrabar(DataSet& ds) {
    FBorrados.clear();
    if (ds.State() != DataSetState::dsEdit) return {}; // a new template has nothing stored to lose
    auto f = [&](const char* name) -> Field& { return ds.FieldByName(QString::fromLatin1(name)); };
    const QString ppla = f("COD_PPLA").AsString();
    const bool flujo = Is(f("MAN_FLWT"), S);
    QStringList partes;

    // The same conditions the rules below delete under.
    if (!flujo || Is(f("MAN_FLAD"), N)) {
        QStringList etapas;
        if (const int n = EtapasGuardadas(ds, &etapas); n > 0) {
            partes << (n == 1 ? QStringLiteral("1 etapa") : QStringLiteral("%1 etapas").arg(n));
            for (const QString& e : etapas)
                FBorrados.append({SClntGnDfadc.Caption(), e});
            if (etapas.isEmpty())
                FBorrados.append(
                    {SClntGnDfadc.Caption(), QStringLiteral("Plantilla %1: %2 etapas").arg(ppla).arg(n)});
        }
    }
    const bool sinGrafo = flujo && (!Is(f("MAN_DGST"), S) || f("MAN_GRAF").IsNull() || Is(f("MAN_GRAF"), N));
    if (sinGrafo && SClntDtStGnGrpla.Active() && !SClntDtStGnGrpla.IsEmpty() &&
        SClntDtStGnGrpla.FieldByName(QStringLiteral("COD_EMPR")).Value() == f("COD_EMPR").Value() &&
        SClntDtStGnGrpla.FieldByName(QStringLiteral("COD_PPLA")).Value() == f("COD_PPLA").Value()) {
        partes << QStringLiteral("el grafo");
        FBorrados.append({SClntDtStGnGrpla.Caption(), QStringLiteral("Plantilla %1").arg(ppla)});
    }
    if (!flujo && f("MAN_FLWT").OldValue().toString() == S) {
        bool datos = false;
        for (const char* name : {"COD_DOCU", "COD_GENE", "COD_TIPO", "TXT_NOTI"})
            datos = datos || !f(name).OldValue().isNull();
        if (datos) partes << QStringLiteral("los datos del flujo de tareas");
    }
    if (partes.isEmpty()) return {};
    QString lista = partes.takeLast();
    if (!partes.isEmpty()) lista = partes.join(QStringLiteral(", ")) + QStringLiteral(" y ") + lista;
    return QStringLiteral("%1 de la plantilla %2").arg(lista, ppla);
}

int TDtmGnPplad::EtapasGuardadas(DataSet& ds, QStringList* registros) {
    const int ppla = ds.FieldByName(QStringLiteral("COD_PPLA")).AsInteger();
    // The stages are loaded only for a template stored with its approval flow; one stored
    // without it has none (its save deleted them).
    if (!SClntGnDfadc.Active() || SClntGnDfadc.ParamByName(QStringLiteral("COD_PPLA")).AsInteger() != ppla)
        return 0;
    if (EtapasFiltradas()) {
        // A search shows some of them: the server counts them all.
        if (SClntDtStTemporal.Active()) SClntDtStTemporal.Close();
        SClntDtStTemporal.SetSQL({QStringLiteral("SELECT COUNT(*) AS CANTIDAD FROM GN_DFADC"),
                                  QStringLiteral("WHERE COD_EMPR = :COD_EMPR AND COD_PPLA = :COD_PPLA")});
        SClntDtStTemporal.ParamByName(QStringLiteral("COD_EMPR")).SetAsSmallInt(CodEmpr());
        SClntDtStTemporal.ParamByName(QStringLiteral("COD_PPLA")).SetAsInteger(ppla);
        SClntDtStTemporal.Open();
        return SClntDtStTemporal.IsEmpty() ? 0 : SClntDtStTemporal.Fields(0).AsInteger();
    }
    const int n = SClntGnDfadc.RecordCount();
    const Field& sec = SClntGnDfadc.FieldByName(QStringLiteral("SEC_ETFA"));
    const Field& nombre = SClntGnDfadc.FieldByName(QStringLiteral("NOM_ETFA"));
    for (int i = 0; registros && i < n; ++i)
        registros->append(
            QStringLiteral("Plantilla %1, etapa %2 (%3)")
                .arg(ppla)
                .arg(SClntGnDfadc.ValueAt(i, sec).toString(), SClntGnDfadc.ValueAt(i, nombre).toString()));
    return n;
}

void TDtmGnPplad::QryGnPpladAfterPost(DataSet& ds) {
    const auto borrados = std::exchange(FBorrados, {});
    bool etapas = false;
    for (const auto& [tabla, registro] : borrados) {
        etapas = etapas || tabla == SClntGnDfadc.Caption();
        if (FForm) FForm->RegistrarBorrado(tabla, registro);
    }
    // The server deleted them with the template's row.
    if (etapas) AbrirEtapas(ds);
    if (std::exchange(FBoInsertada, false)) {
        // The list (and what prints it) keeps the templates by code: the new one takes its place.
        const Field& codigo = ds.FieldByName(QStringLiteral("COD_PPLA"));
        const qlonglong nuevo = codigo.Value().toLongLong();
        int lugar = 0;
        for (int i = 0; i < ds.RecordCount(); ++i)
            if (i != ds.CurrentIndex() && ds.ValueAt(i, codigo).toLongLong() < nuevo) ++lugar;
        ds.MoveCurrentTo(lugar);
        // The new template now has a code on the server: its detail sets are its own.
        DescartarPendientes();
        AbrirDetalles(ds);
        return;
    }
    const bool quitar = FBoQuitarGrafo && QryGnPplad.ChangeCount() == 0;
    const QVariant empr = FGrafoEmpr, ppla = FGrafoPpla;
    DescartarPendientes();
    if (!quitar || SClntDtStGnGrpla.IsEmpty() || SClntDtStGnGrpla.IsEditing()) return;
    if (!SClntDtStGnGrpla.Locate(QStringLiteral("COD_EMPR;COD_PPLA"), QVariantList{empr, ppla})) return;
    // The server deleted the row with the template; drop the client copy without sending it again.
    const bool autoApply = SClntDtStGnGrpla.AutoApply;
    SClntDtStGnGrpla.AutoApply = false;
    try {
        SClntDtStGnGrpla.Delete();
    } catch (...) {
        SClntDtStGnGrpla.AutoApply = autoApply;
        throw;
    }
    SClntDtStGnGrpla.MergeChangeLog();
    SClntDtStGnGrpla.AutoApply = autoApply;
}

void TDtmGnPplad::QryGnPpladBeforeDelete(DataSet& ds) {
    DescartarPendientes();
    QryGnPepla.Close();
    QryGnPepla.ParamByName(QStringLiteral("PSM_COD_EMPR")).SetAsSmallInt(CodEmpr());
    QryGnPepla.ParamByName(QStringLiteral("PIN_COD_PPLA"))
        .SetAsInteger(ds.FieldByName(QStringLiteral("COD_PPLA")).AsInteger());
    QryGnPepla.Open();
    if (!QryGnPepla.IsEmpty())
        throw morvik::EMorvikError(QStringLiteral("La plantilla seleccionada tiene permisos asociados..."));
}

void TDtmGnPplad::QryGnPpladAfterScroll(DataSet& ds) {
    AbrirDetalles(ds);
    if (FForm) {
        FForm->SetTbsSQLQbeVisible(Is(ds.FieldByName(QStringLiteral("USA_DQBE")), S));
        FForm->ShowPgCDatosCampos();
        FForm->SetMsDBQbeSQLEnabled(false);
    }
    QryGnDplad.Close();
    QryGnDplad.ParamByName(QStringLiteral("PSM_COD_EMPR")).SetAsSmallInt(CodEmpr());
    QryGnDplad.ParamByName(QStringLiteral("PIN_COD_PPLA"))
        .SetAsInteger(ds.FieldByName(QStringLiteral("COD_PPLA")).AsInteger());
    QryGnDplad.Open();
}

void TDtmGnPplad::AbrirDetalles(DataSet& ds) {
    // A template being created has no stored stages or image yet, and an empty list has no
    // template: both show empty sets, never the rows of the template shown before.
    const bool guardada = ds.State() != DataSetState::dsInsert && !ds.IsEmpty();
    const int ppla = guardada ? ds.FieldByName(QStringLiteral("COD_PPLA")).AsInteger() : 0;
    SClntDtStGnGrpla.Close();
    SClntDtStGnGrpla.ParamByName(QStringLiteral("P_COD_EMPR")).SetAsSmallInt(CodEmpr());
    SClntDtStGnGrpla.ParamByName(QStringLiteral("P_COD_PPLA")).SetAsInteger(ppla);
    SClntDtStGnGrpla.Open();

    AbrirEtapas(ds);
}

void TDtmGnPplad::AbrirEtapas(DataSet& ds) {
    const bool guardada = ds.State() != DataSetState::dsInsert && !ds.IsEmpty();
    const int ppla = guardada ? ds.FieldByName(QStringLiteral("COD_PPLA")).AsInteger() : 0;
    SClntGnDfadc.Close();
    // Another template starts with all of its stages: a search made on the last one does not stay.
    SClntGnDfadc.SetSQL(SqlGnDfadc());
    SClntGnDfadc.ParamByName(QStringLiteral("COD_EMPR")).SetAsSmallInt(CodEmpr());
    SClntGnDfadc.ParamByName(QStringLiteral("COD_PPLA"))
        .SetAsInteger(guardada && Is(ds.FieldByName(QStringLiteral("MAN_FLAD")), S) ? ppla : 0);
    SClntGnDfadc.Open();
}

bool TDtmGnPplad::EtapasFiltradas() const {
    return SClntGnDfadc.Active() && SClntGnDfadc.SQL() != SqlGnDfadc();
}

void TDtmGnPplad::QryGnPpladUSA_DQBEValidate(Field& Sender) {
    if (FForm) FForm->SetTbsSQLQbeVisible(Is(Sender, S));
}

// ------------------------------------------------------------------ chosen fields

void TDtmGnPplad::QryGnDpladBeforeInsert(DataSet&) {
    const bool plantilla = QryGnPplad.Active() && !QryGnPplad.IsEmpty() && !QryGnPplad.IsEditing() &&
                           !QryGnPplad.FieldByName(QStringLiteral("COD_PPLA")).IsNull();
    if (!plantilla)
        throw morvik::EMorvikError(QStringLiteral(
            "Debe aplicar los cambios y/o seleccionar plantilla antes de registrar una consulta QBE."));
}

void TDtmGnPplad::QryGnDpladBeforePost(DataSet& ds) {
    auto f = [&](const char* name) -> Field& { return ds.FieldByName(QString::fromLatin1(name)); };
    if (!ds.IsEditing()) return;
    f("ACT_USUA").SetAsString(CodUsua());
    f("ACT_HORA").SetAsDateTime(BuscarFechaServidor());
    if (ds.State() == DataSetState::dsInsert) {
        f("ACT_ESTA").SetAsString(QStringLiteral("A"));
        f("COD_EMPR").SetAsInteger(CodEmpr());
        f("COD_PPLA").SetValue(QryGnPplad.FieldByName(QStringLiteral("COD_PPLA")).Value());
    } else {
        f("ACT_ESTA").SetAsString(QStringLiteral("M"));
    }
}

void TDtmGnPplad::QryGnDpladCalcFields(DataSet& ds) {
    Field& nombre = ds.FieldByName(QStringLiteral("DtfNmbOpci"));
    nombre.SetAsString(QString());
    const Field& opcion = ds.FieldByName(QStringLiteral("COD_OPCI"));
    if (opcion.IsNull() || !FQryConsGnRelac || !FQryConsGnRelac->RemoteServer()) return;
    FQryConsGnRelac->Close();
    FQryConsGnRelac->ParamByName(QStringLiteral("PIN_COD_OPCI")).SetAsInteger(opcion.AsInteger());
    FQryConsGnRelac->Open();
    if (!FQryConsGnRelac->IsEmpty()) {
        FQryConsGnRelac->First();
        nombre.SetAsString(FQryConsGnRelac->FieldByName(QStringLiteral("NOM_OPCI")).AsString().trimmed());
    }
}

void TDtmGnPplad::QryGnPpladCalcFields(DataSet& ds) {
    // A new template shows its names too, before its code is typed.
    struct Name {
        const char* code;
        const char* delivered;
        const char* display;
        QString (TDtmGnPplad::*lookup)();
    };
    static constexpr Name kNames[] = {
        {"COD_TIPO", "NOM_TIPO", "DtfNmbTipo", &TDtmGnPplad::ConsultarNombreTipo},
        {"COD_GENE", "NOM_EMPL", "DtfNmbEmpleado", &TDtmGnPplad::ConsultarNombreResponsable},
        {"COD_DOCU", "NOM_DOCU", "DtfNmbDocumento", &TDtmGnPplad::ConsultarNombreDocumento},
    };
    for (const Name& n : kNames) {
        if (ds.FieldByName(QString::fromLatin1(n.code)).IsNull()) continue;
        const Field& delivered = ds.FieldByName(QString::fromLatin1(n.delivered));
        ds.FieldByName(QString::fromLatin1(n.display))
            .SetAsString(delivered.Bound() && !delivered.IsNull() ? delivered.AsString()
                                                                  : (this->*n.lookup)());
    }
}

void TDtmGnPplad::AbrirConsulta(const QStringList& lines, const QString& codeParam, const QVariant& code) {
    if (SClntDtStTemporal.Active()) SClntDtStTemporal.Close();
    SClntDtStTemporal.SetSQL(lines);
    SClntDtStTemporal.ParamByName(QStringLiteral("COD_EMPR")).SetAsSmallInt(CodEmpr());
    data::Param& p = SClntDtStTemporal.ParamByName(codeParam);
    if (code.metaType().id() == QMetaType::Double)
        p.SetAsFloat(code.toDouble());
    else
        p.SetAsInteger(code.toInt());
    SClntDtStTemporal.Open();
}

QString TDtmGnPplad::ConsultarNombre(const QStringList& lines, const QString& codeParam, const QVariant& code,
                                     bool apellidos) {
    AbrirConsulta(lines, codeParam, code);
    auto text = [&](const char* name) {
        const Field* fld = SClntDtStTemporal.FindField(QString::fromLatin1(name));
        return fld ? fld->AsString() : QString();
    };
    if (apellidos) return text("APE_EMPL").trimmed() + QLatin1Char(' ') + text("NOM_EMPL").trimmed();
    return text(codeParam == QLatin1String("COD_TIPO") ? "NOM_TIPO" : "NOM_DOCU");
}

void TDtmGnPplad::VerificarCodigo(const Field& code, const QStringList& lines, const QString& codeParam,
                                  const QString& nombre) {
    if (code.IsNull()) return;
    const DataSet& ds = *code.Owner();
    if (ds.State() == DataSetState::dsEdit && code.Value() == code.OldValue()) return;
    AbrirConsulta(lines, codeParam,
                  code.DataType() == FieldType::ftFloat ? QVariant(code.AsFloat())
                                                        : QVariant(code.AsInteger()));
    if (SClntDtStTemporal.IsEmpty())
        throw morvik::EMorvikError(
            QStringLiteral("No existe %1 %2 en la empresa. Verifique").arg(nombre, code.AsString()));
}

QString TDtmGnPplad::ConsultarNombreTipo() {
    return ConsultarNombre(SqlTipo(), QStringLiteral("COD_TIPO"),
                           QryGnPplad.FieldByName(QStringLiteral("COD_TIPO")).AsInteger(), false);
}

QString TDtmGnPplad::ConsultarNombreDocumento() {
    return ConsultarNombre(SqlDocumento(), QStringLiteral("COD_DOCU"),
                           QryGnPplad.FieldByName(QStringLiteral("COD_DOCU")).AsInteger(), false);
}

QString TDtmGnPplad::ConsultarNombreResponsable() {
    return ConsultarNombre(SqlEmpleado(), QStringLiteral("COD_EMPL"),
                           QryGnPplad.FieldByName(QStringLiteral("COD_GENE")).AsFloat(), true);
}

// ------------------------------------------------------------------ stages and image

void TDtmGnPplad::SClntGnDfadcNewRecord(DataSet& ds) {
    ds.FieldByName(QStringLiteral("COD_EMPR"))
        .SetValue(QryGnPplad.FieldByName(QStringLiteral("COD_EMPR")).Value());
    ds.FieldByName(QStringLiteral("COD_PPLA"))
        .SetValue(QryGnPplad.FieldByName(QStringLiteral("COD_PPLA")).Value());
    ds.FieldByName(QStringLiteral("ACT_ESTA")).SetAsString(QStringLiteral("A"));
    ds.FieldByName(QStringLiteral("ACT_USUA")).SetAsString(CodUsua());
    ds.FieldByName(QStringLiteral("ACT_HORA")).SetAsDateTime(BuscarFechaServidor());
}

void TDtmGnPplad::SClntGnDfadcBeforeInsert(DataSet&) {
    // A stage belongs to a stored template: it goes to the server as soon as it is posted.
    if (!QryGnPplad.Active() || QryGnPplad.IsEmpty() || QryGnPplad.State() == DataSetState::dsInsert)
        throw morvik::EMorvikError(QStringLiteral("Grabe la plantilla antes de registrar sus etapas."));
}

void TDtmGnPplad::SClntGnDfadcBeforePost(DataSet& ds) {
    VerificarCodigo(ds.FieldByName(QStringLiteral("COD_RTFA")), SqlEmpleado(), QStringLiteral("COD_EMPL"),
                    QStringLiteral("el Responsable"));
}

void TDtmGnPplad::SClntDtStGnGrplaNewRecord(DataSet& ds) {
    SClntGnDfadcNewRecord(ds);
}

void TDtmGnPplad::SClntGnDfadcCalcFields(DataSet& ds) {
    if (ds.FieldByName(QStringLiteral("COD_RTFA")).IsNull()) return;
    ds.FieldByName(QStringLiteral("DtfNmbEmpleado")).SetAsString(ConsultarNombreResponsableEtapa());
}

QString TDtmGnPplad::ConsultarNombreResponsableEtapa() {
    return ConsultarNombre(SqlEmpleado(), QStringLiteral("COD_EMPL"),
                           SClntGnDfadc.FieldByName(QStringLiteral("COD_RTFA")).AsFloat(), true);
}

QVariantList TDtmGnPplad::SentenciaBorrarEtapas() const {
    return {kSqlBorrarEtapas, CodEmpr(), QryGnPplad.FieldByName(QStringLiteral("COD_PPLA")).Value()};
}

bool TDtmGnPplad::BorrarEtapas() {
    if (!FConnection)
        throw morvik::EDatabaseError(QStringLiteral("Falta la conexión con el servidor de aplicaciones"));
    QVariantList args{QVariant(SentenciaBorrarEtapas()), QVariant(QVariantList()), QVariant(QString())};
    FConnection->Call(QStringLiteral("EjecutarSQL"), args);
    return true;
}

QByteArray TDtmGnPplad::LeerBloques(qint64 size, const std::function<qint64(char*, qint64)>& read,
                                    const QString& fileName) {
    constexpr qint64 kBloque = 1024;
    QByteArray out(size, Qt::Uninitialized);
    qint64 pos = 0, pending = size;
    qint64 got;
    do {
        got = read(out.data() + pos, std::min(pending, kBloque));
        if (got < 0)
            throw morvik::EInOutError(QStringLiteral("Error de lectura en el archivo '%1'").arg(fileName));
        pos += got;
        pending -= got;
    } while (got == kBloque);
    // A file that shrank while read must not come back padded.
    if (pending != 0)
        throw morvik::EInOutError(
            QStringLiteral("Error de lectura en el archivo '%1': se leyeron %2 de %3 bytes")
                .arg(fileName)
                .arg(pos)
                .arg(size));
    return out;
}

QByteArray TDtmGnPplad::FileToByteArray(const QString& FileName) {
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw morvik::EInOutError(
            QStringLiteral("No se puede abrir el archivo '%1': %2").arg(FileName, file.errorString()));
    // QFile closes on every way out.
    return LeerBloques(
        file.size(), [&](char* buffer, qint64 max) { return file.read(buffer, max); }, FileName);
}

void TDtmGnPplad::CopyToStream(const QByteArray& InArray, QIODevice& outStream) {
    if (InArray.isEmpty()) return;
    if (outStream.write(InArray) != InArray.size())
        throw morvik::EInOutError(QStringLiteral("Error de escritura: %1").arg(outStream.errorString()));
}

} // namespace templates
