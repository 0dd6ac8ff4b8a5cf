#include "screen/UGnPplad.h"

#include "platform/ui/TMDtstLgFrm.h"

#include "lookup/DLLUFORM.h"
#include "platform/report/PageStore.h"
#include "platform/report/Print.h"
#include "platform/report/Progress.h"
#include "platform/report/preview/UFrxPreview.h"
#include "platform/rt/Application.h"
#include "platform/rt/Dialogs.h"
#include "platform/rt/Errors.h"
#include "platform/rt/Session.h"
#include "platform/ui/Colors.h"
#include "platform/ui/Disposicion.h"
#include "platform/ui/EleccionExplicita.h"
#include "platform/ui/Icons.h"
#include "platform/ui/TDBCheckBox.h"
#include "platform/ui/TDBEdit.h"
#include "platform/ui/TDBImage.h"
#include "platform/ui/TDBMemo.h"
#include "platform/ui/TMDtstLgFrm.h"
#include "platform/ui/TMNavegador.h"
#include "platform/ui/TMNotas.h"
#include "platform/ui/TMPField.h"
#include "platform/ui/TMSDBQbe.h"
#include "platform/ui/TMorvikDBgrid.h"
#include "querydesign/DGnRelac.h"
#include "screen/UGnPpladConsulta.h"
#include "templates/DGnPplad.h"

#include <QAction>
#include <QBuffer>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

TFrmGnPplad* FrmGnPplad = nullptr;
templates::TDtmGnPplad* DtmGnPplad = nullptr;

namespace {

const QString kTitulo = QStringLiteral("Parametrización Plantillas Dinámicas");

// The placeholders the suite's notification sender replaces; "-" items are headings.
const char* const kTags[] = {
    "--GENERALES--",
    "<<nomusua>> Nombre Usuario Morvik",
    "<<espacio>> Espacio",
    "--BIODATA--",
    "<<codempl>> Identificación",
    "<<nomnoti>> Nombre Notificado",
    "<<nomempl>> Nombres",
    "<<apeempl>> Apellidos",
    "<<tipdocu>> Tipo Documento",
    "<<telmovi>> Teléfono Móvil",
    "<<telresi>> Teléfono Residencia",
    "<<telofic>> Teléfono Oficina",
    "--CONTRATOS--",
    "<<nomcarg>> Nombre del Cargo Notificado",
    "--NÓMINA--",
    "<<fecinva>> Fecha Inicio Vacaciones",
    "<<fecfiva>> Fecha Final Vacaciones",
    "<<fecreva>> Fecha Regreso Vacaciones",
    "<<nroresv>> Resolución Vacaciones",
    "<<fecresv>> Fecha Resolución Vacaciones",
};

const char* const kStyle = R"(
#GrbDetalle { border: 1px solid #D5DCE5; border-radius: 4px; margin-top: 0; background: #FBFCFD; }
#GrbDetalle QLabel { color: #2E3B4E; }
)";

QLabel* Etiqueta(const char* name, const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

ui::TDBEdit* Edit(const char* name, data::DataSource* source, const char* field, QWidget* parent) {
    auto* e = new ui::TDBEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->SetDataSource(source);
    e->SetDataField(QString::fromLatin1(field));
    return e;
}

// A box that takes `ancho` pixels when the row has them and gives way to `minimo` when not.
void Ancho(QWidget* w, int ancho, int minimo) {
    w->setMinimumWidth(minimo);
    w->setMaximumWidth(ancho);
    w->setSizePolicy(QSizePolicy::Expanding, w->sizePolicy().verticalPolicy());
}

ui::TDBCheckBox* Caja(const char* name, const QString& caption, data::DataSource* source, const char* field,
                      QWidget* parent) {
    auto* c = new ui::TDBCheckBox(caption, parent);
    c->setObjectName(QString::fromLatin1(name));
    c->SetDataSource(source);
    c->SetDataField(QString::fromLatin1(field));
    return c;
}

QWidget* Pagina(const char* name, QTabWidget* pages, const QString& caption) {
    auto* p = new QWidget;
    p->setObjectName(QString::fromLatin1(name));
    pages->addTab(p, caption);
    return p;
}

// The picture formats this build can read, for the file dialog.
QString FiltroImagenes() {
    QStringList patterns;
    for (const QByteArray& f : QImageReader::supportedImageFormats())
        patterns << QStringLiteral("*.") + QString::fromLatin1(f);
    return QStringLiteral("Imágenes (%1);;Todos los archivos (*)").arg(patterns.join(QLatin1Char(' ')));
}

// A fixed line of a lookup query, as the lookups store them.
QString Linea(const char* text) {
    return QString::fromLatin1(text).leftJustified(61);
}

QString LineaEmpresa(const char* text) {
    return QString::fromLatin1(text) + QString::number(morvik::Application::Tag());
}

// Employees, once per active contract.
QStringList ConsultaEmpleados() {
    return {Linea("SELECT a.COD_EMPL,a.APE_EMPL,a.NOM_EMPL,b.NRO_CONT"),
            Linea("FROM   BI_EMPLE a, NM_CONTR b"),
            LineaEmpresa("WHERE  a.COD_EMPR = "),
            Linea("  AND  a.COD_EMPR = b.COD_EMPR"),
            Linea("  AND  a.COD_EMPL = b.COD_EMPL"),
            QStringLiteral("  AND  b.IND_ACTI = 'A'")};
}

const QStringList kTitulosEmpleado{QStringLiteral("Identificación"), QStringLiteral("Apellidos"),
                                   QStringLiteral("Nombre"), QStringLiteral("Contrato")};

// A walk over the list that leaves the detail sets alone: the scroll handlers are off for the
// walk and back on every way out.
class SinDesplazamiento {
public:
    explicit SinDesplazamiento(data::DataSet& ds)
        : m_ds(ds), m_saved(std::exchange(ds.AfterScroll, nullptr)),
          m_antes(std::exchange(ds.BeforeScroll, nullptr)) {}
    ~SinDesplazamiento() {
        m_ds.AfterScroll = std::move(m_saved);
        m_ds.BeforeScroll = std::move(m_antes);
    }
    SinDesplazamiento(const SinDesplazamiento&) = delete;
    SinDesplazamiento& operator=(const SinDesplazamiento&) = delete;

private:
    data::DataSet& m_ds;
    data::DataSet::Event m_saved, m_antes;
};

// The dialog's confirm button reads "Aceptar", also after the dialog sets its own caption on show.
class BotonAceptarFiltro : public QObject {
public:
    explicit BotonAceptarFiltro(QDialog& d) : QObject(&d) {
        d.installEventFilter(this);
        Aplicar(d);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) Aplicar(*static_cast<QDialog*>(watched));
        return false;
    }
    static void Aplicar(QDialog& d) {
        for (QDialogButtonBox* caja : d.findChildren<QDialogButtonBox*>())
            if (QPushButton* ok = caja->button(QDialogButtonBox::Ok)) ok->setText(QStringLiteral("&Aceptar"));
    }
};

void BotonAceptar(QDialog& d) {
    new BotonAceptarFiltro(d);
}

} // namespace

TFrmGnPplad::TFrmGnPplad(QWidget* parent) : TfrmFormaMaestro(parent) {
    setObjectName(QStringLiteral("FrmGnPplad"));
    setWindowTitle(QStringLiteral("GESTIÓN GENERAL - Parametrización Plantillas Dinámicas"));
    resize(966, 758);

    DCOMCnction.SetServerName(QStringLiteral("MGnPplad.MGnPpladDmr"));
    dtsFrm.SetDataSet(&DtmGnPplad->QryGnPplad);

    DBGFrm->AddColumn(QStringLiteral("COD_PPLA"));
    DBGFrm->AddColumn(QStringLiteral("NOM_PPLA"), QString(), 350);
    const QStringList siNo{QStringLiteral("Si"), QStringLiteral("No")};
    DBGFrm->AddColumn(QStringLiteral("MAN_FLWT"), QString(), 64).SetPickList(siNo);
    DBGFrm->AddColumn(QStringLiteral("USA_DQBE"), QString(), 64).SetPickList(siNo);

    // The list's search leaves out the audit columns, the company and the layout.
    DBQbe1->ExcluirCampos = {QStringLiteral("ACT_USUA"), QStringLiteral("ACT_HORA"),
                             QStringLiteral("ACT_ESTA"), QStringLiteral("COD_EMPR"),
                             QStringLiteral("PLA_PPLA")};
    DBQbe1->Tag = 0;

    NotasMorvik->SetDataSet(&DtmGnPplad->QryGnPplad);
    NotasMorvik->TituloForma = kTitulo;
    NotasMorvik->Forma = QStringLiteral("FrmGnPplad");

    // The menu's captions say what each command does here: the first previews, the last prints.
    Imprimir3->setText(QStringLiteral("&Vista preliminar"));
    Imprimir3->setIcon(ui::Icons::Icon(ui::Icons::Preview));
    Imprimir3->setShortcut(QKeySequence());
    Imprimir1->setText(QStringLiteral("&Imprimir"));
    Imprimir1->setIcon(ui::Icons::Icon(ui::Icons::Print));
    Imprimir1->setShortcut(QKeySequence::Print);

    CrearDetalle();
    TeclasBusqueda();
    FStImpresora = gStImpresora;
    FStArchivoImpresion = gStArchivoImpresion;
}

TFrmGnPplad::~TFrmGnPplad() {
    // The data modules outlive the form at unload; they must not keep pointers into it.
    if (DtmGnPplad) {
        DtmGnPplad->SetForm(nullptr);
        if (DtmGnPplad->Connection() == &DCOMCnction) DtmGnPplad->SetConnection(nullptr);
        DtmGnPplad->SetCompanyList(nullptr);
        DtmGnPplad->DtsGnDfadc.OnDataChange = nullptr;
        DtmGnPplad->QryGnPplad.BeforeScroll = nullptr;
        DtmGnPplad->QryGnPplad.BeforeRefresh = nullptr;
        DtmGnPplad->QryGnPplad.BeforeClose = nullptr;
    }
    if (DtmGnRelac && DtmGnRelac->Connection() == &DCOMCnction) DtmGnRelac->SetConnection(nullptr);
    // The handlers below use the detail's controls, which go first, while dtsFrm and the
    // detail sources still exist.
    dtsFrm.OnDataChange = nullptr;
    dtsFrm.OnStateChange = nullptr;
    delete GrbDetalle;
    GrbDetalle = nullptr;
    LblFiltroEtapas = nullptr;
    SpdBtnQuitarFiltroEtapas = nullptr;
    FraDisenoConsulta = nullptr;
    dtsFrm.SetDataSet(nullptr);
}

// ------------------------------------------------------------------ controls

void TFrmGnPplad::CrearDetalle() {
    auto* contenido = new QVBoxLayout(ScBFrmContenido);
    contenido->setContentsMargins(8, 4, 8, 4);
    GrbDetalle = new QGroupBox(ScBFrmContenido);
    GrbDetalle->setObjectName(QStringLiteral("GrbDetalle"));
    GrbDetalle->setStyleSheet(QString::fromLatin1(kStyle));
    contenido->addWidget(GrbDetalle);
    auto* detalle = new QVBoxLayout(GrbDetalle);
    detalle->setContentsMargins(12, 8, 12, 8);
    detalle->setSpacing(6);

    Label1 = Etiqueta("Label1", QStringLiteral("Código"), GrbDetalle);
    DBEdtCodPpla = Edit("DBEdtCodPpla", &dtsFrm, "COD_PPLA", GrbDetalle);
    DBEdtCodPpla->setFixedWidth(80);
    Label2 = Etiqueta("Label2", QStringLiteral("Nombre"), GrbDetalle);
    DBENOM_PPLA = Edit("DBENOM_PPLA", &dtsFrm, "NOM_PPLA", GrbDetalle);
    Ancho(DBENOM_PPLA, 560, 200);

    MNotas = new ui::TMNotas(GrbDetalle);
    MNotas->setObjectName(QStringLiteral("MNotas"));
    MNotas->setFixedSize(26, 26);
    MNotas->SetDataSet(&DtmGnPplad->QryGnPplad);
    MNotas->SetRemoteServer(&DCOMCnction);
    MNotas->TituloForma = kTitulo;
    MNotas->Forma = QStringLiteral("FrmGnPplad");
    MNotas->Campo = QStringLiteral("COD_PPLA");

    SpdBtnEdtRepo = new QToolButton(GrbDetalle);
    SpdBtnEdtRepo->setObjectName(QStringLiteral("SpdBtnEdtRepo"));
    SpdBtnEdtRepo->setFixedHeight(26);
    SpdBtnEdtRepo->setAutoRaise(true);
    SpdBtnEdtRepo->setText(QStringLiteral("Editar Plantilla"));
    SpdBtnEdtRepo->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    SpdBtnEdtRepo->setIconSize(QSize(18, 18));
    SpdBtnEdtRepo->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    SpdBtnEdtRepo->setToolTip(QStringLiteral("Diseñar la plantilla del reporte"));
    connect(SpdBtnEdtRepo, &QToolButton::clicked, this,
            [this] { morvik::Application::Guard([this] { SpdBtnEdtRepoClick(SpdBtnEdtRepo); }); });

    // Labels above their boxes; the name grows to its width before the row's end does.
    auto* cabecera = new QGridLayout;
    cabecera->setHorizontalSpacing(8);
    cabecera->setVerticalSpacing(2);
    cabecera->addWidget(Label1, 0, 0);
    cabecera->addWidget(DBEdtCodPpla, 1, 0);
    cabecera->addWidget(Label2, 0, 1);
    cabecera->addWidget(DBENOM_PPLA, 1, 1);
    cabecera->addWidget(MNotas, 1, 2);
    cabecera->addWidget(SpdBtnEdtRepo, 1, 3);
    cabecera->setColumnStretch(1, 100);
    cabecera->setColumnStretch(4, 1);
    detalle->addLayout(cabecera);

    DBChckBxMAN_FLWT =
        Caja("DBChckBxMAN_FLWT", QStringLiteral("Maneja Flujo de Tareas"), &dtsFrm, "MAN_FLWT", GrbDetalle);
    DBChckBxMAN_FLWT->OnClick = [this](ui::TDBCheckBox* b) { DBChckBxMAN_FLWTClick(b); };
    DBChkBUsaDqbe = Caja("DBChkBUsaDqbe", QStringLiteral("Usar Diseño QBE"), &dtsFrm, "USA_DQBE", GrbDetalle);
    // In thirds, as the options of the tab below.
    auto* opciones = new QGridLayout;
    opciones->setHorizontalSpacing(12);
    opciones->addWidget(DBChckBxMAN_FLWT, 0, 0);
    opciones->addWidget(DBChkBUsaDqbe, 0, 1);
    for (int c = 0; c < 3; ++c)
        opciones->setColumnStretch(c, 1);
    detalle->addLayout(opciones);

    PageControl2 = new QTabWidget(GrbDetalle);
    PageControl2->setObjectName(QStringLiteral("PageControl2"));
    TbsFlujoTareas = Pagina("TbsFlujoTareas", PageControl2, QStringLiteral("Flujo de Tareas"));
    TbsSQLQbe = Pagina("TbsSQLQbe", PageControl2, QStringLiteral("Diseño de Consulta"));
    auto* consulta = new QVBoxLayout(TbsSQLQbe);
    consulta->setContentsMargins(0, 0, 0, 0);
    FraDisenoConsulta = new TFraDisenoConsulta(*DtmGnPplad, *DtmGnRelac, TbsSQLQbe);
    consulta->addWidget(FraDisenoConsulta);
    CrearFlujoTareas();
    ui::MedirPaginaActual(PageControl2);
    detalle->addWidget(PageControl2, 1);
}

void TFrmGnPplad::CrearFlujoTareas() {
    QWidget* p = TbsFlujoTareas;
    DBChckBxMAN_ONLI = Caja("DBChckBxMAN_ONLI", QStringLiteral("Tareas En Linea"), &dtsFrm, "MAN_ONLI", p);
    DBChckBxMAN_PAKC =
        Caja("DBChckBxMAN_PAKC", QStringLiteral("Aplica Parametros Selvara"), &dtsFrm, "MAN_PAKC", p);
    DBChckBxMAN_INGD =
        Caja("DBChckBxMAN_INGD", QStringLiteral("Maneja Interfaz Documental"), &dtsFrm, "MAN_INGD", p);
    DBChckBxEMA_NOTI =
        Caja("DBChckBxEMA_NOTI", QStringLiteral("Notificaciones x Correo"), &dtsFrm, "EMA_NOTI", p);
    DBChckBxMAN_DGST = Caja("DBChckBxMAN_DGST", QStringLiteral("Firma Digital"), &dtsFrm, "MAN_DGST", p);
    DBChckBxMAN_FLAD =
        Caja("DBChckBxMAN_FLAD", QStringLiteral("Flujo Aprobación de Documentos"), &dtsFrm, "MAN_FLAD", p);
    DBChckBxMAN_PAKC->OnClick = [this](ui::TDBCheckBox* b) { DBChckBxMAN_PAKCClick(b); };
    DBChckBxMAN_INGD->OnClick = [this](ui::TDBCheckBox* b) { DBChckBxMAN_INGDClick(b); };
    DBChckBxEMA_NOTI->OnClick = [this](ui::TDBCheckBox* b) { DBChckBxEMA_NOTIClick(b); };
    DBChckBxMAN_DGST->OnClick = [this](ui::TDBCheckBox* b) { DBChckBxMAN_DGSTClick(b); };
    DBChckBxMAN_FLAD->OnClick = [this](ui::TDBCheckBox* b) { DBChckBxMAN_FLADClick(b); };

    Label3 = Etiqueta("Label3", QStringLiteral("Tipo Documental"), p);
    DBECOD_TIPO = Edit("DBECOD_TIPO", &dtsFrm, "COD_TIPO", p);
    DBEDtfNmbTipo = Edit("DBEDtfNmbTipo", &dtsFrm, "DtfNmbTipo", p);
    Label4 = Etiqueta("Label4", QStringLiteral("Documento Asociado"), p);
    DBECOD_DOCU = Edit("DBECOD_DOCU", &dtsFrm, "COD_DOCU", p);
    DBEDtfNmbDocumento = Edit("DBEDtfNmbDocumento", &dtsFrm, "DtfNmbDocumento", p);
    Label5 = Etiqueta("Label5", QStringLiteral("Responsable Firma"), p);
    DBECOD_GENE = Edit("DBECOD_GENE", &dtsFrm, "COD_GENE", p);
    DBEDtfNmbEmpleado = Edit("DBEDtfNmbEmpleado", &dtsFrm, "DtfNmbEmpleado", p);

    data::DataSet* plantilla = &DtmGnPplad->QryGnPplad;
    MPFieldRMT_TIPO = CrearBusqueda("MPFieldRMT_TIPO", p, plantilla);
    MPFieldRMT_TIPO->Variables = {QStringLiteral("COD_TIPO"), QStringLiteral("NOM_TIPO")};
    MPFieldRMT_TIPO->Destino = {QStringLiteral("COD_TIPO"), QStringLiteral("DtfNmbTipo")};
    MPFieldRMT_TIPO->Titulos = {QStringLiteral("Tipo"), QStringLiteral("Nombre")};
    MPFieldRMT_TIPO->OnClick = [this](QObject* b) { MPFieldRMT_TIPOClick(b); };
    MPFieldCOD_DOCU = CrearBusqueda("MPFieldCOD_DOCU", p, plantilla);
    MPFieldCOD_DOCU->Variables = {QStringLiteral("COD_DOCU")};
    MPFieldCOD_DOCU->Destino = {QStringLiteral("COD_DOCU")};
    MPFieldCOD_DOCU->Titulos = {QStringLiteral("Documento"), QStringLiteral("Nombre")};
    MPFieldCOD_DOCU->OnClick = [this](QObject* b) { MPFieldCOD_DOCUClick(b); };
    MPFieldCOD_GENE = CrearBusqueda("MPFieldCOD_GENE", p, plantilla);
    MPFieldCOD_GENE->Variables = {QStringLiteral("COD_EMPL")};
    MPFieldCOD_GENE->Destino = {QStringLiteral("COD_GENE")};
    MPFieldCOD_GENE->Valores = {QStringLiteral("COD_EMPL")};
    MPFieldCOD_GENE->Titulos = kTitulosEmpleado;
    MPFieldCOD_GENE->OnClick = [this](QObject* b) { MPFieldCOD_GENEClick(b); };

    PageControl1 = new QTabWidget(p);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    TbShtTextosCorreo = Pagina("TbShtTextosCorreo", PageControl1, QStringLiteral("Textos/Correo"));
    TbShtGrafo = Pagina("TbShtGrafo", PageControl1, QStringLiteral("Grafo/Marca"));
    TbShtFlujoAprobacion = Pagina("TbShtFlujoAprobacion", PageControl1, QStringLiteral("Flujo Documentos"));
    CrearTextosCorreo();
    CrearGrafo();
    CrearFlujoDocumentos();
    ui::MedirPaginaActual(PageControl1);
    // Shown only by ticking "Flujo Aprobación de Documentos".
    SetTabVisible(PageControl1, TbShtFlujoAprobacion, false);

    Label7 = Etiqueta("Label7", QStringLiteral("Campos Llave Generación"), p);
    DBEKEY_FLDS = Edit("DBEKEY_FLDS", &dtsFrm, "KEY_FLDS", p);

    auto* pagina = new QVBoxLayout(p);
    pagina->setContentsMargins(12, 8, 12, 8);
    pagina->setSpacing(6);
    // The options in three columns that share the width.
    auto* cajas = new QGridLayout;
    cajas->setHorizontalSpacing(12);
    cajas->setVerticalSpacing(4);
    ui::TDBCheckBox* const orden[] = {DBChckBxMAN_ONLI, DBChckBxMAN_PAKC, DBChckBxMAN_INGD,
                                      DBChckBxEMA_NOTI, DBChckBxMAN_DGST, DBChckBxMAN_FLAD};
    for (int i = 0; i < 6; ++i)
        cajas->addWidget(orden[i], i / 3, i % 3);
    for (int c = 0; c < 3; ++c)
        cajas->setColumnStretch(c, 1);
    pagina->addLayout(cajas);

    // Label, code, description and lookup; the page control and the key fields keep the columns.
    auto* campos = new QGridLayout;
    campos->setHorizontalSpacing(6);
    campos->setVerticalSpacing(4);
    const struct {
        QLabel* etiqueta;
        ui::TDBEdit* codigo;
        ui::TDBEdit* nombre;
        ui::TMPField* boton;
    } filas[] = {{Label3, DBECOD_TIPO, DBEDtfNmbTipo, MPFieldRMT_TIPO},
                 {Label4, DBECOD_DOCU, DBEDtfNmbDocumento, MPFieldCOD_DOCU},
                 {Label5, DBECOD_GENE, DBEDtfNmbEmpleado, MPFieldCOD_GENE}};
    int fila = 0;
    for (const auto& f : filas) {
        f.codigo->setFixedWidth(90);
        Ancho(f.nombre, 440, 160);
        campos->addWidget(f.etiqueta, fila, 0);
        campos->addWidget(f.codigo, fila, 1);
        campos->addWidget(f.nombre, fila, 2);
        campos->addWidget(f.boton, fila, 3);
        ++fila;
    }
    campos->addWidget(PageControl1, fila, 0, 1, 5);
    campos->setRowStretch(fila, 1);
    ++fila;
    Ancho(DBEKEY_FLDS, 536, 250);
    campos->addWidget(Label7, fila, 0);
    campos->addWidget(DBEKEY_FLDS, fila, 1, 1, 2);
    campos->setColumnMinimumWidth(0, 158);
    campos->setColumnStretch(2, 100);
    campos->setColumnStretch(4, 1);
    pagina->addLayout(campos, 1);

    GrupoDocumento = {DBECOD_DOCU, DBEDtfNmbDocumento, MPFieldCOD_DOCU};
    GrupoTipoDocumento = {DBECOD_TIPO, DBEDtfNmbTipo, MPFieldRMT_TIPO};
    GrupoFirma = {DBECOD_GENE, DBEDtfNmbEmpleado, MPFieldCOD_GENE, DBChckBxMAN_GRAF, DBChckBxMAN_MKWR};
    GrupoGrafo = {DBImageGRA_DGST, SpdBttnLoadGrafo};
    GrupoNotificacion = {CbxTags, DBMemoTXT_NOTI};
}

void TFrmGnPplad::CrearTextosCorreo() {
    QWidget* p = TbShtTextosCorreo;
    Label11 = Etiqueta("Label11", QStringLiteral("Tags:"), p);
    CbxTags = new QComboBox(p);
    CbxTags->setObjectName(QStringLiteral("CbxTags"));
    Ancho(CbxTags, 630, 240);
    CbxTags->setMaxVisibleItems(15);
    // A list of fifteen lines, not the style's menu of every item over the box.
    CbxTags->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
    for (const char* tag : kTags)
        CbxTags->addItem(QString::fromUtf8(tag));
    CbxTags->setCurrentIndex(-1);
    CbxTags->setToolTip(QStringLiteral("Inserta la etiqueta elegida en el texto, donde está el cursor"));
    Label11->setBuddy(CbxTags);
    CbxTags->setAccessibleName(QStringLiteral("Tags"));
    ui::EleccionExplicita(CbxTags);
    ui::DesplegableEnVentana(CbxTags);
    connect(CbxTags, &QComboBox::activated, this,
            [this] { morvik::Application::Guard([this] { CbxTagsClick(CbxTags); }); });

    DBMemoTXT_NOTI = new ui::TDBMemo(p);
    DBMemoTXT_NOTI->setObjectName(QStringLiteral("DBMemoTXT_NOTI"));
    DBMemoTXT_NOTI->setAccessibleName(QStringLiteral("Texto de la notificación"));
    DBMemoTXT_NOTI->SetDataSource(&dtsFrm);
    DBMemoTXT_NOTI->SetDataField(QStringLiteral("TXT_NOTI"));
    // Three lines at least; the rest of the page when it has more.
    DBMemoTXT_NOTI->setMinimumHeight(DBMemoTXT_NOTI->fontMetrics().lineSpacing() * 3 + 12);

    auto* pagina = new QVBoxLayout(p);
    pagina->setContentsMargins(8, 8, 8, 8);
    pagina->setSpacing(6);
    auto* tags = new QHBoxLayout;
    tags->addWidget(Label11);
    tags->addWidget(CbxTags, 100);
    tags->addStretch(1);
    pagina->addLayout(tags);
    pagina->addWidget(DBMemoTXT_NOTI, 1);
}

void TFrmGnPplad::CrearGrafo() {
    QWidget* p = TbShtGrafo;
    DBChckBxMAN_GRAF = Caja("DBChckBxMAN_GRAF", QStringLiteral("Usar Grafo/Firma"), &dtsFrm, "MAN_GRAF", p);
    DBChckBxMAN_GRAF->OnClick = [this](ui::TDBCheckBox* b) { DBChckBxMAN_GRAFClick(b); };
    DBChckBxMAN_MKWR = Caja("DBChckBxMAN_MKWR", QStringLiteral("Usar Marca de Agua"), &dtsFrm, "MAN_MKWR", p);

    DBImageGRA_DGST = new ui::TDBImage(p);
    DBImageGRA_DGST->setObjectName(QStringLiteral("DBImageGRA_DGST"));
    DBImageGRA_DGST->setFixedSize(385, 87);
    DBImageGRA_DGST->SetDataSource(&DtmGnPplad->SDtsGnGrpla);
    DBImageGRA_DGST->SetDataField(QStringLiteral("GRA_DGST"));

    SpdBttnLoadGrafo = new QToolButton(p);
    SpdBttnLoadGrafo->setObjectName(QStringLiteral("SpdBttnLoadGrafo"));
    SpdBttnLoadGrafo->setFixedSize(28, 28);
    SpdBttnLoadGrafo->setAutoRaise(true);
    SpdBttnLoadGrafo->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    SpdBttnLoadGrafo->setIconSize(QSize(18, 18));
    SpdBttnLoadGrafo->setToolTip(QStringLiteral("Cargar la imagen del grafo desde un archivo"));
    connect(SpdBttnLoadGrafo, &QToolButton::clicked, this,
            [this] { morvik::Application::Guard([this] { SpdBttnLoadGrafoClick(SpdBttnLoadGrafo); }); });

    // The options beside the picture, so that the page is no taller than the picture.
    auto* pagina = new QHBoxLayout(p);
    pagina->setContentsMargins(8, 8, 8, 8);
    pagina->setSpacing(8);
    auto* cajas = new QVBoxLayout;
    cajas->addWidget(DBChckBxMAN_GRAF);
    cajas->addWidget(DBChckBxMAN_MKWR);
    cajas->addStretch(1);
    pagina->addLayout(cajas);
    pagina->addWidget(DBImageGRA_DGST, 0, Qt::AlignTop);
    pagina->addWidget(SpdBttnLoadGrafo, 0, Qt::AlignTop);
    pagina->addStretch(1);
}

void TFrmGnPplad::CrearFlujoDocumentos() {
    auto* layout = new QVBoxLayout(TbShtFlujoAprobacion);
    layout->setContentsMargins(0, 0, 0, 4);
    layout->setSpacing(4);

    DBGridEtapas = new ui::TMorvikDBgrid(TbShtFlujoAprobacion);
    DBGridEtapas->setObjectName(QStringLiteral("DBGridEtapas"));
    DBGridEtapas->SetDataSource(&DtmGnPplad->DtsGnDfadc);
    DBGridEtapas->SetTitleFont(
        QFont(QString::fromLatin1("Arial"))); // no literal: Qt's font cache outlives the module
    DBGridEtapas->AddColumn(QStringLiteral("SEC_ETFA"), QString(), 88);
    DBGridEtapas->AddColumn(QStringLiteral("NOM_ETFA"), QString(), 189);
    DBGridEtapas->AddColumn(QStringLiteral("COD_RTFA"), QString(), 77)
        .SetButtonStyle(ui::ColumnButtonStyle::cbsEllipsis);
    DBGridEtapas->AddColumn(QStringLiteral("DtfNmbEmpleado"), QString(), 259);
    DBGridEtapas->setMinimumHeight(73);
    DBGridEtapas->OnEditButtonClick = [this](ui::TMorvikDBgrid* g) { DBGridEtapasEditButtonClick(g); };
    layout->addWidget(DBGridEtapas, 1);

    MPFieldCOD_RTFA = CrearBusqueda("MPFieldCOD_RTFA", TbShtFlujoAprobacion, &DtmGnPplad->SClntGnDfadc);
    MPFieldCOD_RTFA->Variables = {QStringLiteral("COD_EMPL")};
    MPFieldCOD_RTFA->Destino = {QStringLiteral("COD_RTFA")};
    MPFieldCOD_RTFA->Valores = {QStringLiteral("COD_EMPL")};
    MPFieldCOD_RTFA->Titulos = kTitulosEmpleado;
    MPFieldCOD_RTFA->OnClick = [this](QObject* b) { MPFieldCOD_RTFAClick(b); };
    MPFieldCOD_RTFA->setVisible(false);

    auto* barra = new QHBoxLayout;
    barra->setContentsMargins(4, 0, 4, 0);
    MNvgdEtapas = new ui::TMNavegador(TbShtFlujoAprobacion);
    MNvgdEtapas->setObjectName(QStringLiteral("MNvgdEtapas"));
    MNvgdEtapas->SetDataSource(&DtmGnPplad->DtsGnDfadc);
    MNvgdEtapas->SetFlat(true);
    // Stages follow their sequence: a new one goes at the end, not above the current one.
    MNvgdEtapas->AgregarAlFinal = true;
    DBGridEtapas->AgregarAlFinal = true;
    MNvgdEtapas->SetAmbitoTeclas(TbShtFlujoAprobacion);
    MNvgdEtapas->AmbitoEdicion = DBGridEtapas;
    barra->addWidget(MNvgdEtapas);
    MSDBQbeEtapas = new ui::TMSDBQbe(TbShtFlujoAprobacion);
    MSDBQbeEtapas->setObjectName(QStringLiteral("MSDBQbeEtapas"));
    MSDBQbeEtapas->setAutoRaise(true);
    MSDBQbeEtapas->setToolButtonStyle(Qt::ToolButtonIconOnly);
    MSDBQbeEtapas->setToolTip(QStringLiteral("Buscar etapas por criterios"));
    MSDBQbeEtapas->setAccessibleName(QStringLiteral("Buscar etapas"));
    MSDBQbeEtapas->SetDataset(&DtmGnPplad->SClntGnDfadc);
    MSDBQbeEtapas->Tag = 1;
    MSDBQbeEtapas->PermiteFiltro = false;
    // As the list's search: the stage's own fields, not the audit, company or template columns.
    MSDBQbeEtapas->ExcluirCampos = {QStringLiteral("IDE_EVEN"), QStringLiteral("ACT_USUA"),
                                    QStringLiteral("ACT_HORA"), QStringLiteral("ACT_ESTA"),
                                    QStringLiteral("COD_EMPR"), QStringLiteral("COD_PPLA")};
    MSDBQbeEtapas->OnClick = [this](QObject* b) { MSDBQbeEtapasClick(b); };
    MSDBQbeEtapas->OnSetupParametros = [this] { MSDBQbeEtapasSetupParametros(); };
    // Accepting the criteria with none given lists every stage of the template again.
    MSDBQbeEtapas->AbrirSinCriterios = true;
    barra->addWidget(MSDBQbeEtapas);

    // A search narrows what the grid shows: say so, or a user takes the missing stages for deleted.
    LblFiltroEtapas =
        new QLabel(QStringLiteral("Filtro activo: solo se muestran las etapas que cumplen los criterios."),
                   TbShtFlujoAprobacion);
    LblFiltroEtapas->setObjectName(QStringLiteral("LblFiltroEtapas"));
    LblFiltroEtapas->setStyleSheet(
        QStringLiteral("background: #FCE7B2; color: #7A5200; border-radius: 3px; padding: 2px 6px;"));
    barra->addWidget(LblFiltroEtapas);
    SpdBtnQuitarFiltroEtapas = new QToolButton(TbShtFlujoAprobacion);
    SpdBtnQuitarFiltroEtapas->setObjectName(QStringLiteral("SpdBtnQuitarFiltroEtapas"));
    SpdBtnQuitarFiltroEtapas->setText(QStringLiteral("Quitar filtro"));
    SpdBtnQuitarFiltroEtapas->setToolTip(QStringLiteral("Mostrar todas las etapas de la plantilla"));
    connect(SpdBtnQuitarFiltroEtapas, &QToolButton::clicked, this,
            [this] { morvik::Application::Guard([this] { QuitarFiltroEtapas(); }); });
    barra->addWidget(SpdBtnQuitarFiltroEtapas);
    barra->addStretch(1);
    layout->addLayout(barra);
    DtmGnPplad->DtsGnDfadc.OnDataChange = [this](data::DataSource&, data::Field* field) {
        if (!field) MostrarFiltroEtapas();
    };
    MostrarFiltroEtapas();
}

void TFrmGnPplad::TeclasBusqueda() {
    // Each lookup is reached from its code or name box, and as the tab stop after them.
    const struct {
        ui::TMPField* boton;
        QWidget* codigo;
        QWidget* nombre;
        const char* campo;
    } busquedas[] = {
        {MPFieldRMT_TIPO, DBECOD_TIPO, DBEDtfNmbTipo, "Tipo Documental"},
        {MPFieldCOD_DOCU, DBECOD_DOCU, DBEDtfNmbDocumento, "Documento Asociado"},
        {MPFieldCOD_GENE, DBECOD_GENE, DBEDtfNmbEmpleado, "Responsable Firma"},
    };
    for (const auto& b : busquedas) {
        // Each button by its field: three buttons of one name cannot be told apart by ear.
        b.boton->setAccessibleName(QStringLiteral("Lista de valores de %1").arg(QString::fromUtf8(b.campo)));
        b.boton->AbrirDesde(b.codigo);
        b.boton->AbrirDesde(b.nombre);
        QWidget::setTabOrder(b.nombre, b.boton);
    }
    DBGridEtapas->setToolTip(
        QStringLiteral("%1 en Responsable: lista de empleados").arg(ui::TMPField::kTecla));
    MPFieldCOD_RTFA->setAccessibleName(QStringLiteral("Lista de valores de Responsable de la etapa"));
}

void TFrmGnPplad::MostrarFiltroEtapas() {
    if (!LblFiltroEtapas) return;
    const bool filtro = DtmGnPplad->EtapasFiltradas();
    LblFiltroEtapas->setVisible(filtro);
    SpdBtnQuitarFiltroEtapas->setVisible(filtro);
}

void TFrmGnPplad::QuitarFiltroEtapas() {
    MSDBQbeEtapas->Mquery(QString());
    MSDBQbeEtapas->Inicializar(false); // the next search starts from empty criteria
}

bool TFrmGnPplad::TabVisible(const QTabWidget* pages, const QWidget* tab) {
    const int i = pages->indexOf(const_cast<QWidget*>(tab));
    return i >= 0 && pages->isTabVisible(i);
}

void TFrmGnPplad::SetTabVisible(QTabWidget* pages, QWidget* tab, bool visible) {
    const int i = pages->indexOf(tab);
    if (i < 0 || pages->isTabVisible(i) == visible) return;
    // The page in sight going: the first page takes its place (not whichever is beside it), and
    // the page comes back into sight with it unless the user has gone to another meanwhile.
    static const char* const kOculta = "morvikPaginaOculta";
    static const char* const kSustituta = "morvikPaginaSustituta";
    if (!visible && pages->currentIndex() == i) {
        int primera = 0;
        while (primera < pages->count() && (primera == i || !pages->isTabVisible(primera)))
            ++primera;
        if (primera < pages->count()) {
            pages->setCurrentIndex(primera);
            pages->setProperty(kOculta, QVariant::fromValue<QObject*>(tab));
            pages->setProperty(kSustituta, QVariant::fromValue<QObject*>(pages->widget(primera)));
        }
    }
    pages->setTabVisible(i, visible);
    if (visible && pages->property(kOculta).value<QObject*>() == tab) {
        if (pages->property(kSustituta).value<QObject*>() == pages->currentWidget())
            pages->setCurrentIndex(i);
        pages->setProperty(kOculta, QVariant());
        pages->setProperty(kSustituta, QVariant());
    }
}

// ------------------------------------------------------------------ creation and frame events

void TFrmGnPplad::FormCreate(QObject* sender) {
    gStNombProg = QStringLiteral("MGnPplad");
    // The data modules' datasets name this form's connection; setting it opens nothing.
    DtmGnPplad->SetForm(this);
    DtmGnPplad->SetConnection(&DCOMCnction);
    DtmGnPplad->SetCompanyList(&CdsGnEmpre);
    DtmGnRelac->SetConnection(&DCOMCnction);

    TfrmFormaMaestro::FormCreate(sender);
    // The fields chosen for the query are saved as they are picked: the log lists them too.
    DtmGnPplad->QryGnDplad.SetCaption(QStringLiteral("Campos de la consulta"));
    MDtstLgFrm->Vigilar(&DtmGnPplad->QryGnDplad, [this](const data::ClientDataSet& d, const QVariantMap& v) {
        return NombreDelRegistro(d, v);
    });

    auto* dtm = DtmGnPplad;
    dtm->QryGnPplad.AfterScroll = [dtm](data::DataSet& ds) { dtm->QryGnPpladAfterScroll(ds); };
    dtm->QryGnPplad.BeforePost = [dtm](data::DataSet& ds) { dtm->QryGnPpladBeforePost(ds); };
    // Moving, re-reading or closing the list reopens the detail sets.
    dtm->QryGnPplad.BeforeScroll = [this](data::DataSet&) { ConfirmarDetalles(); };
    dtm->QryGnPplad.BeforeRefresh = [this](data::DataSet&) { ConfirmarDetalles(); };
    dtm->QryGnPplad.BeforeClose = [this](data::DataSet&) { ConfirmarDetalles(); };
    // The module's previews are this form's own (BtnReporteClick); the frame has none to attach.
    SetTbsSQLQbeVisible(false);
    FraDisenoConsulta->FormCreate(&DCOMCnction);
    // The frame has no component that takes the second template set; it only needs the connection.
}

void TFrmGnPplad::cmbEmpresaChange(QObject* sender) {
    TfrmFormaMaestro::cmbEmpresaChange(sender);
    AbrirEmpresa();
    SetTbsSQLQbeVisible(false);
}

void TFrmGnPplad::AbrirEmpresa() {
    auto& empresa = DtmGnPplad->QryGnEmpre;
    empresa.Close();
    empresa.ParamByName(QStringLiteral("PSM_COD_EMPR")).SetAsSmallInt(morvik::Application::Tag());
    empresa.Open();
}

void TFrmGnPplad::dtsFrmDataChange(data::Field* field) {
    TfrmFormaMaestro::dtsFrmDataChange(field);
    if (field || !DBChckBxMAN_FLWT) return;
    const data::DataSet& ds = DtmGnPplad->QryGnPplad;
    // The stage page is the current template's: one without an approval flow does not keep
    // showing the page (and stages) of the template before it.
    SetTabVisible(PageControl1, TbShtFlujoAprobacion,
                  ds.Active() && !ds.IsEmpty() &&
                      ds.FieldByName(QStringLiteral("MAN_FLAD")).AsString() == QLatin1String("S"));
    // The image and its button are the current template's to use, not the last one's.
    HabilitarGrupo(GrupoGrafo,
                   ds.Active() && !ds.IsEmpty() &&
                       ds.FieldByName(QStringLiteral("MAN_GRAF")).AsString() == QLatin1String("S"));
    if (!ds.Active() || ds.IsEmpty()) return;
    ReglaFlujoTareas(ds.FieldByName(QStringLiteral("MAN_FLWT")).AsString() == QLatin1String("S"));
}

void TFrmGnPplad::dtsFrmStateChange() {
    TfrmFormaMaestro::dtsFrmStateChange();
    if (!DBEdtCodPpla) return;
    // A template's code can be typed only while it is being created.
    const bool insertando = DtmGnPplad->QryGnPplad.State() == data::DataSetState::dsInsert;
    DBEdtCodPpla->SetReadOnly(!insertando);
    DBEdtCodPpla->SetColor(insertando ? ui::clWindow() : ui::clSoloLectura());
    const int columna = NumeroColumna(*DBGFrm, QStringLiteral("COD_PPLA"));
    if (columna >= 0) {
        ui::TColumn& c = DBGFrm->Columns(columna);
        c.SetReadOnly(!insertando);
        c.SetColor(insertando ? ui::clInfoBk() : ui::clSoloLectura());
    }
}

int TFrmGnPplad::AlturaDeseadaExtra() const {
    // Five stages in sight, where the list can spare the room; else down to the grid's minimum.
    constexpr int kFilasEtapas = 5;
    if (FraDisenoConsulta && FraDisenoConsulta->isVisible()) return FraDisenoConsulta->AlturaDeseadaExtra();
    if (!DBGridEtapas || !DBGridEtapas->isVisible()) return 0;
    int deseada = DBGridEtapas->horizontalHeader()->height() +
                  kFilasEtapas * DBGridEtapas->verticalHeader()->defaultSectionSize() +
                  2 * DBGridEtapas->frameWidth();
    if (DBGridEtapas->horizontalScrollBar()->isVisible())
        deseada += DBGridEtapas->horizontalScrollBar()->height();
    return deseada - DBGridEtapas->minimumHeight();
}

QList<data::DataSet*> TFrmGnPplad::ConjuntosEditables() {
    return {&DtmGnPplad->SClntGnDfadc, &DtmGnPplad->SClntDtStGnGrpla, &DtmGnPplad->QryGnPplad};
}

QString TFrmGnPplad::NombreDelRegistro(const data::ClientDataSet& ds, const QVariantMap& v) const {
    const QString ppla = v.value(QStringLiteral("COD_PPLA")).toString();
    if (ppla.isEmpty()) return {};
    const QString plantilla = QStringLiteral("Plantilla %1").arg(ppla);
    if (&ds == &DtmGnPplad->QryGnPplad)
        return QStringLiteral("%1 (%2)").arg(plantilla, v.value(QStringLiteral("NOM_PPLA")).toString());
    if (&ds == &DtmGnPplad->SClntGnDfadc)
        return QStringLiteral("%1, etapa %2 (%3)")
            .arg(plantilla, v.value(QStringLiteral("SEC_ETFA")).toString(),
                 v.value(QStringLiteral("NOM_ETFA")).toString());
    if (&ds == &DtmGnPplad->QryGnDplad) {
        const QVariant opcion = v.value(QStringLiteral("COD_OPCI"));
        QString campo = QStringLiteral("%1, campo %2").arg(plantilla, opcion.toString());
        // The field's name is at hand while its row is the current one (a row just added).
        const data::Field* actual = ds.FindField(QStringLiteral("COD_OPCI"));
        const data::Field* nombre = ds.FindField(QStringLiteral("DtfNmbOpci"));
        if (actual && nombre && !ds.IsEmpty() && actual->Value() == opcion && !nombre->AsString().isEmpty())
            campo += QStringLiteral(" (%1)").arg(nombre->AsString());
        return campo;
    }
    return plantilla;
}

void TFrmGnPplad::ConfirmarDetalles() {
    // The stage and image sets are reopened for the next template: what is pending in them is
    // saved, dropped or kept (and the move with it) as the user answers, never lost unasked.
    if (!ConfirmarCambios(QStringLiteral("cambiar de plantilla"),
                          {&DtmGnPplad->SClntGnDfadc, &DtmGnPplad->SClntDtStGnGrpla}))
        morvik::Abort();
}

QString TFrmGnPplad::CodUsua() const {
    return gStCodiUsua;
}

QString TFrmGnPplad::NomProg() const {
    return gStNombProg;
}

void TFrmGnPplad::SetTbsSQLQbeVisible(bool visible) {
    SetTabVisible(PageControl2, TbsSQLQbe, visible);
}

void TFrmGnPplad::ShowPgCDatosCampos() {
    if (FraDisenoConsulta) FraDisenoConsulta->ShowPgCDatosCampos();
}

void TFrmGnPplad::RegistrarBorrado(const QString& tabla, const QString& registro) {
    MDtstLgFrm->Registrar(tabla, registro, QStringLiteral("Borrado"));
}

void TFrmGnPplad::ShowTbsSQLQbe() {
    SetTabVisible(PageControl2, TbsSQLQbe, true);
    PageControl2->setCurrentWidget(TbsSQLQbe);
}

void TFrmGnPplad::SpdBtnEdtRepoClick(QObject*) {
    DtmGnPplad->EditarPlantilla();
}

void TFrmGnPplad::SetMsDBQbeSQLEnabled(bool enabled) {
    if (FraDisenoConsulta) FraDisenoConsulta->SetMsDBQbeSQLEnabled(enabled);
}

// ------------------------------------------------------------------ option boxes

void TFrmGnPplad::HabilitarGrupo(const QList<QWidget*>& grupo, bool habilitar) {
    for (QWidget* w : grupo) {
        w->setEnabled(habilitar);
        if (auto* e = qobject_cast<ui::TDBEdit*>(w))
            e->SetColor(habilitar ? ui::clWindow() : ui::clBtnFace());
    }
    morvik::Application::ProcessMessages();
}

void TFrmGnPplad::ReglaFlujoTareas(bool habilitar) {
    DBChckBxMAN_ONLI->setEnabled(habilitar);
    DBChckBxMAN_PAKC->setEnabled(habilitar);
    HabilitarGrupo(GrupoDocumento, habilitar);
    DBChckBxEMA_NOTI->setEnabled(habilitar);
    DBChckBxMAN_FLAD->setEnabled(habilitar);
    HabilitarGrupo(GrupoNotificacion, habilitar);
    DBChckBxMAN_DGST->setEnabled(habilitar);
    HabilitarGrupo(GrupoFirma, DBChckBxMAN_DGST->Checked());
    DBChckBxMAN_INGD->setEnabled(habilitar);
    HabilitarGrupo(GrupoTipoDocumento, DBChckBxMAN_INGD->Checked());
}

void TFrmGnPplad::DBChckBxMAN_FLWTClick(QObject*) {
    ReglaFlujoTareas(DBChckBxMAN_FLWT->Checked());
}

void TFrmGnPplad::DBChckBxMAN_PAKCClick(QObject*) {
    HabilitarGrupo(GrupoDocumento, DBChckBxMAN_PAKC->Checked());
}

void TFrmGnPplad::DBChckBxMAN_INGDClick(QObject*) {
    HabilitarGrupo(GrupoTipoDocumento, DBChckBxMAN_INGD->Checked());
}

void TFrmGnPplad::DBChckBxEMA_NOTIClick(QObject*) {
    HabilitarGrupo(GrupoNotificacion, DBChckBxEMA_NOTI->Checked());
}

void TFrmGnPplad::DBChckBxMAN_DGSTClick(QObject*) {
    HabilitarGrupo(GrupoFirma, DBChckBxMAN_DGST->Checked());
}

void TFrmGnPplad::DBChckBxMAN_GRAFClick(QObject*) {
    HabilitarGrupo(GrupoGrafo, DBChckBxMAN_GRAF->Checked());
}

void TFrmGnPplad::DBChckBxMAN_FLADClick(QObject*) {
    SetTabVisible(PageControl1, TbShtFlujoAprobacion, DBChckBxMAN_FLAD->Checked());
}

// ------------------------------------------------------------------ tags and signature image

void TFrmGnPplad::CbxTagsClick(QObject*) {
    const int i = CbxTags->currentIndex();
    if (i < 0) return;
    if (!DtmGnPplad->QryGnPplad.IsEditing()) return;
    const QString item = CbxTags->itemText(i);
    if (item.startsWith(QLatin1Char('-'))) return;
    QString texto = DBMemoTXT_NOTI->Text();
    const QString tag = QLatin1Char(' ') + item.left(11);
    const int caret = std::clamp(DBMemoTXT_NOTI->SelStart(), 0, int(texto.size()));
    texto.insert(caret, tag);
    DBMemoTXT_NOTI->SetText(texto);
    DBMemoTXT_NOTI->SetSelStart(caret + int(tag.size()));
}

void TFrmGnPplad::SpdBttnLoadGrafoClick(QObject*) {
    data::DataSet& plantilla = DtmGnPplad->QryGnPplad;
    // The image row takes the template's key, which a template not yet stored does not have.
    if (!plantilla.Active() || plantilla.IsEmpty() || plantilla.State() == data::DataSetState::dsInsert)
        throw morvik::EMorvikError(QStringLiteral("Grabe la plantilla antes de cargar su grafo."));
    const QString archivo =
        morvik::Dialogs::Instance().OpenFileName(QStringLiteral("Cargar grafo"), FiltroImagenes());
    if (archivo.isEmpty()) return;

    const QByteArray bytes = DtmGnPplad->FileToByteArray(archivo);
    if (QImage::fromData(bytes).isNull())
        throw morvik::EMorvikError(
            QStringLiteral("El archivo '%1' no contiene una imagen reconocida.").arg(archivo));
    QBuffer stream;
    stream.open(QIODevice::ReadWrite);
    DtmGnPplad->CopyToStream(bytes, stream);
    stream.seek(0);

    auto& grafo = DtmGnPplad->SClntDtStGnGrpla;
    if (!grafo.Active()) grafo.Open();
    if (!grafo.IsEditing()) {
        if (grafo.IsEmpty())
            grafo.Append();
        else
            grafo.Edit();
    }
    grafo.FieldByName(QStringLiteral("GRA_DGST")).LoadFromStream(stream);
    grafo.Post();
    grafo.ApplyUpdates(-1);
}

// ------------------------------------------------------------------ code lookups

ui::TMPField* TFrmGnPplad::CrearBusqueda(const char* name, QWidget* parent, data::DataSet* destino) {
    auto* b = new ui::TMPField(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->DataSet = destino;
    b->Servidor = &DCOMCnction;
    b->Titulo = QStringLiteral(" Lista de Valores ");
    return b;
}

void TFrmGnPplad::AbrirBusqueda(ui::TMPField* boton, const QStringList& consulta,
                                const data::DataSet& destino) {
    boton->Consulta = consulta;
    if (destino.IsEditing()) lookup::AbrirListaValores(boton);
}

void TFrmGnPplad::MPFieldRMT_TIPOClick(QObject*) {
    AbrirBusqueda(
        MPFieldRMT_TIPO,
        {Linea("SELECT COD_TIPO,NOM_TIPO"), Linea("FROM   GN_DETID"), LineaEmpresa("WHERE  COD_EMPR = ")},
        DtmGnPplad->QryGnPplad);
}

void TFrmGnPplad::MPFieldCOD_DOCUClick(QObject*) {
    AbrirBusqueda(
        MPFieldCOD_DOCU,
        {Linea("SELECT COD_DOCU,NOM_DOCU"), Linea("FROM   BI_DOCUM"), LineaEmpresa("WHERE  COD_EMPR = ")},
        DtmGnPplad->QryGnPplad);
}

void TFrmGnPplad::MPFieldCOD_GENEClick(QObject*) {
    AbrirBusqueda(MPFieldCOD_GENE, ConsultaEmpleados(), DtmGnPplad->QryGnPplad);
}

void TFrmGnPplad::MPFieldCOD_RTFAClick(QObject*) {
    AbrirBusqueda(MPFieldCOD_RTFA, ConsultaEmpleados(), DtmGnPplad->SClntGnDfadc);
}

// ------------------------------------------------------------------ approval stages

void TFrmGnPplad::DBGridEtapasEditButtonClick(QObject*) {
    MPFieldCOD_RTFA->Click();
}

void TFrmGnPplad::MSDBQbeEtapasClick(QObject*) {
    // With no stages there is nothing to search, unless a search left none to see.
    if (DtmGnPplad->SClntGnDfadc.IsEmpty() && !DtmGnPplad->EtapasFiltradas()) morvik::Abort();
    // The criteria offered again are this template's, never the last template's.
    const int ppla = DtmGnPplad->QryGnPplad.FieldByName(QStringLiteral("COD_PPLA")).AsInteger();
    if (std::exchange(FInPpladCriteriosEtapas, ppla) != ppla) MSDBQbeEtapas->OlvidarCriterios();
}

void TFrmGnPplad::MSDBQbeEtapasSetupParametros() {
    auto& etapas = DtmGnPplad->SClntGnDfadc;
    etapas.Close();
    etapas.ParamByName(QStringLiteral("COD_EMPR")).SetAsSmallInt(morvik::Application::Tag());
    etapas.ParamByName(QStringLiteral("COD_PPLA"))
        .SetAsInteger(DtmGnPplad->QryGnPplad.FieldByName(QStringLiteral("COD_PPLA")).AsInteger());
}

// ------------------------------------------------------------------ template list report

void TFrmGnPplad::BtnReporteClick(QObject* Sender) {
    if (Sender == spbPreview || Sender == Imprimir3) VistaPrevia();
    if (Sender == spbReporte || Sender == Imprimir1) Imprimir();
    if (Sender == PrepararPgina1) PrepararPagina();
}

template <class F> decltype(auto) TFrmGnPplad::PrepararReporte(F prepare) {
    morvik::HourglassCursor wait;
    auto& empresa = DtmGnPplad->QryGnEmpre;
    if (!empresa.Active() ||
        empresa.ParamByName(QStringLiteral("PSM_COD_EMPR")).AsInteger() != morvik::Application::Tag())
        AbrirEmpresa();
    // The list prints as it stands; the current template's detail sets stay as they are.
    SinDesplazamiento walk(DtmGnPplad->QryGnPplad);
    const report::ProgressBox progress(kTitulo);
    return prepare(DtmGnPplad->Reportes.frxRptGnPplad);
}

const report::PreparedReport& TFrmGnPplad::PrepararReporte() {
    return PrepararReporte([](report::Report& r) -> const report::PreparedReport& { return r.Prepare(); });
}

void TFrmGnPplad::VistaPrevia() {
    // The pages go to a scratch file as they are made: the preview holds only those in sight.
    auto pages = std::make_unique<report::PageStore>();
    const report::PreparedReport head =
        PrepararReporte([&](report::Report& r) { return r.PrepareTo(*pages); });
    TFrmPreview preview(DtmGnPplad->Reportes.frxRptGnPplad, std::move(pages), head,
                        DtmGnPplad->Reportes.Exportaciones, this);
    preview.AllowPageSetup(DtmGnPplad->Reportes.frxRptGnPplad);
    morvik::Dialogs::Instance().ExecModal(QStringLiteral("frxPreview"), &preview);
}

void TFrmGnPplad::Imprimir() {
    report::Report& r = DtmGnPplad->Reportes.frxRptGnPplad;
    r.PrintShowDialog = false;
    report::PrintOptions o = report::PrintOptionsOf(r);
    if (!FStArchivoImpresion.isEmpty())
        o.OutputFile = FStArchivoImpresion;
    else if (!FStImpresora.isEmpty())
        o.Printer = FStImpresora;
    // Without the printer the list can still go to a PDF file.
    if (const QString falta = report::ImpresoraFaltante(o); !falta.isEmpty()) {
        auto& dialogos = morvik::Dialogs::Instance();
        if (dialogos.Message(kTitulo,
                             falta + QStringLiteral(".\n¿Desea imprimir la lista en un archivo PDF?"),
                             morvik::Dialogs::Kind::Confirmation, morvik::Dialogs::Yes | morvik::Dialogs::No,
                             morvik::Dialogs::Yes) != morvik::Dialogs::Yes)
            return;
        QString archivo = dialogos.SaveFileName(QStringLiteral("Imprimir en archivo PDF"),
                                                QStringLiteral("Documentos PDF (*.pdf)"),
                                                QStringLiteral("Plantillas Dinámicas.pdf"));
        if (archivo.isEmpty()) return;
        if (!archivo.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) archivo += QLatin1String(".pdf");
        o.OutputFile = archivo;
    }
    const report::PreparedReport& prepared = PrepararReporte();
    morvik::HourglassCursor wait;
    const report::ProgressBox progress(kTitulo);
    report::PrintReport(prepared, o);
}

void TFrmGnPplad::PrepararPagina() {
    QPrinter printer(QPrinter::HighResolution);
    if (!FStArchivoImpresion.isEmpty()) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(FStArchivoImpresion);
    } else if (!FStImpresora.isEmpty()) {
        printer.setPrinterName(FStImpresora);
    }
    QPrintDialog dialog(&printer, this);
    dialog.setObjectName(QStringLiteral("PrinterSetupDialog"));
    dialog.setWindowTitle(QStringLiteral("Configurar impresión"));
    // The set-up only chooses where to print: its button says so.
    BotonAceptar(dialog);
    if (morvik::Dialogs::Instance().ExecModal(QStringLiteral("PrinterSetupDialog"), &dialog) !=
        QDialog::Accepted)
        return;
    if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty()) {
        FStArchivoImpresion = printer.outputFileName();
        FStImpresora.clear();
    } else {
        FStImpresora = printer.printerName();
        FStArchivoImpresion.clear();
    }
    // The choice lasts the session, past closing the module.
    gStImpresora = FStImpresora;
    gStArchivoImpresion = FStArchivoImpresion;
}
