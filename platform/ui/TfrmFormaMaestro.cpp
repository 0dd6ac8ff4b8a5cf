#include "platform/ui/TfrmFormaMaestro.h"

#include "platform/data/Field.h"
#include "platform/rt/Application.h"
#include "platform/rt/Dialogs.h"
#include "platform/rt/Errors.h"
#include "platform/rt/Session.h"
#include "platform/ui/Accesibilidad.h"
#include "platform/ui/Colors.h"
#include "platform/ui/DtmGnLibre.h"
#include "platform/ui/Icons.h"
#include "platform/ui/MorvikLogo.h"
#include "platform/ui/TDBCheckBox.h"
#include "platform/ui/TDBEdit.h"
#include "platform/ui/TDBMemo.h"
#include "platform/ui/TDBRadioGroup.h"
#include "platform/ui/TMDtstLgFrm.h"
#include "platform/ui/TMNavegador.h"
#include "platform/ui/TMNotas.h"
#include "platform/ui/TMSDBQbe.h"
#include "platform/ui/TMorvikDBgrid.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace ui {

namespace {

QLabel* Caption(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QStringLiteral("Caption"));
    return l;
}

QFrame* Separator(QWidget* parent) {
    auto* f = new QFrame(parent);
    f->setFrameShape(QFrame::VLine);
    f->setObjectName(QStringLiteral("Separador"));
    f->setFixedWidth(9);
    return f;
}

// The panels' own look; the controls keep the style's.
const char* const kStyle = R"(
#PnlMorviK { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #FFFFFF, stop:1 #E6EEF8);
             border-bottom: 1px solid #C9D6E6; }
#LblTitulo { color: #1D3A5F; font-size: 15px; font-weight: 600; }
#LblSubtitulo { color: #5B6B7F; font-size: 10px; font-weight: 600; letter-spacing: 1px; padding-top: 4px; }
#PnlHerramientas { background: #F4F6F9; border-bottom: 1px solid #D5DCE5; }
#PnlHerramientas QToolButton { padding: 3px 6px; }
#MnuFrm { background: transparent; }
#MnuFrm::item { padding: 4px 8px; border-radius: 3px; }
#MnuFrm::item:selected { background: #DCE6F2; }
#pnlAuditor { background: #F4F6F9; border-top: 1px solid #D5DCE5; }
#pnlAuditor #Caption { color: #5B6B7F; }
#pnlEstado { background: #E9EDF2; border-top: 1px solid #D0D7E0; }
#pnlEstado QLabel { color: #3C4A5C; }
#LblEstado { border-radius: 8px; padding: 1px 10px; font-weight: 600; }
#LblFiltro { border-radius: 8px; padding: 1px 10px; font-weight: 600; background: #FCE7B2; color: #7A5200; }
#Separador { color: #C8D0DA; }
QGroupBox#dbrgAuditor { border: none; margin: 0; padding: 0; }
)";

} // namespace

TfrmFormaMaestro::TfrmFormaMaestro(QWidget* parent)
    : QWidget(parent), DCOMCnction(QStringLiteral("MGnPplad.MGnPpladDmr")),
      CdsGnUempr(QStringLiteral("CdsGnUempr")), CdsGnEmpre(QStringLiteral("CdsGnEmpre")),
      CdsTemporal(QStringLiteral("CdsTemporal")), CdsTmpExpExcel(QStringLiteral("CdsTmpExpExcel")) {
    setObjectName(QStringLiteral("frmFormaMaestro"));
    CdsGnUempr.SetProviderName(QStringLiteral("DtsPGnUempr"));
    CdsGnUempr.SetRemoteServer(&DCOMCnction);
    CdsTemporal.SetProviderName(QStringLiteral("DtsPTemporal"));
    CdsTemporal.SetRemoteServer(&DCOMCnction);
    dtsFrm.OnDataChange = [this](data::DataSource&, data::Field* field) { dtsFrmDataChange(field); };
    dtsFrm.OnStateChange = [this](data::DataSource&) { dtsFrmStateChange(); };
    CrearComponentes();
    resize(966, 758);
    ActualizarEstado();
}

TfrmFormaMaestro::~TfrmFormaMaestro() {
    // The bound controls leave dtsFrm before it goes (children die after the members).
    dtsFrm.OnDataChange = nullptr;
    dtsFrm.OnStateChange = nullptr;
    const auto children = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    qDeleteAll(children);
}

void TfrmFormaMaestro::CrearComponentes() {
    setStyleSheet(QString::fromLatin1(kStyle));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Header
    PnlMorviK = new QFrame(this);
    PnlMorviK->setObjectName(QStringLiteral("PnlMorviK"));
    PnlMorviK->setFixedHeight(58);
    auto* header = new QHBoxLayout(PnlMorviK);
    header->setContentsMargins(12, 6, 12, 6);
    header->setSpacing(12);
    ImgMorvik = new QLabel(PnlMorviK);
    ImgMorvik->setObjectName(QStringLiteral("ImgMorvik"));
    ImgMorvik->setPixmap(MorvikLogo(40));
    ImgMorvik->setToolTip(QStringLiteral("Acerca de MorviK"));
    header->addWidget(ImgMorvik);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    LblTitulo = new QLabel(PnlMorviK);
    LblTitulo->setObjectName(QStringLiteral("LblTitulo"));
    LblSubtitulo = new QLabel(PnlMorviK);
    LblSubtitulo->setObjectName(QStringLiteral("LblSubtitulo"));
    LblSubtitulo->hide();
    titles->addStretch(1);
    titles->addWidget(LblSubtitulo);
    titles->addWidget(LblTitulo);
    titles->addStretch(1);
    header->addLayout(titles, 1);
    LblEmpresa = new QLabel(QStringLiteral("&Empresa"), PnlMorviK); // Alt+E reaches the box
    LblEmpresa->setObjectName(QStringLiteral("LblEmpresa"));
    header->addWidget(LblEmpresa);
    cmbEmpresa = new QComboBox(PnlMorviK);
    cmbEmpresa->setObjectName(QStringLiteral("cmbEmpresa"));
    cmbEmpresa->setMinimumWidth(280);
    cmbEmpresa->setToolTip(QStringLiteral("Empresa de trabajo"));
    LblEmpresa->setBuddy(cmbEmpresa);
    header->addWidget(cmbEmpresa);
    connect(cmbEmpresa, &QComboBox::activated, this, [this](int) { EmpresaElegida(); });
    root->addWidget(PnlMorviK);

    // Tools
    PnlHerramientas = new QFrame(this);
    PnlHerramientas->setObjectName(QStringLiteral("PnlHerramientas"));
    auto* tools = new QHBoxLayout(PnlHerramientas);
    tools->setContentsMargins(8, 3, 8, 3);
    tools->setSpacing(2);
    // The menu sits in the tool row: embedded in the host's window it adds no bar of its own.
    MnuFrm = new QMenuBar(PnlHerramientas);
    MnuFrm->setObjectName(QStringLiteral("MnuFrm"));
    MnuFrm->setNativeMenuBar(false); // a desktop-wide menu would take it out of the tool row
    Archivo1 = MnuFrm->addMenu(QStringLiteral("&Archivo"));
    Archivo1->setObjectName(QStringLiteral("Archivo1"));
    Imprimir3 = Archivo1->addAction(Icons::Icon(Icons::Print), QStringLiteral("&Imprimir..."));
    Imprimir3->setObjectName(QStringLiteral("Imprimir3"));
    Imprimir3->setShortcut(QKeySequence::Print);
    PrepararPgina1 =
        Archivo1->addAction(Icons::Icon(Icons::PageSetup), QStringLiteral("&Preparar página..."));
    PrepararPgina1->setObjectName(QStringLiteral("PrepararPgina1"));
    Imprimir1 = Archivo1->addAction(Icons::Icon(Icons::Preview), QStringLiteral("&Vista preliminar"));
    Imprimir1->setObjectName(QStringLiteral("Imprimir1"));
    for (QAction* a : {Imprimir3, PrepararPgina1, Imprimir1})
        connect(a, &QAction::triggered, this,
                [this, a] { morvik::Application::Guard([&] { ReporteClick(a); }); });
    tools->addWidget(MnuFrm, 0, Qt::AlignVCenter);
    tools->addWidget(Separator(PnlHerramientas));
    auto makeTool = [&](const char* name, const QString& text, const QString& hint, Icons::Kind icon) {
        auto* b = new QToolButton(PnlHerramientas);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(text);
        b->setToolTip(hint);
        b->setIcon(Icons::Icon(icon));
        b->setIconSize(QSize(18, 18));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setAutoRaise(true);
        connect(b, &QToolButton::clicked, this,
                [this, b] { morvik::Application::Guard([&] { ReporteClick(b); }); });
        tools->addWidget(b);
        return b;
    };
    spbReporte = makeTool("spbReporte", QStringLiteral("Imprimir"), QStringLiteral("Imprimir el reporte"),
                          Icons::Print);
    spbPreview = makeTool("spbPreview", QStringLiteral("Vista previa"),
                          QStringLiteral("Vista preliminar del reporte"), Icons::Preview);
    NotasMorvik = new TMNotas(PnlHerramientas);
    NotasMorvik->setObjectName(QStringLiteral("NotasMorvik"));
    NotasMorvik->setIconSize(QSize(18, 18));
    NotasMorvik->SetRemoteServer(&DCOMCnction);
    tools->addWidget(NotasMorvik);
    tools->addWidget(Separator(PnlHerramientas));
    DBQbe1 = new TMSDBQbe(PnlHerramientas);
    DBQbe1->setObjectName(QStringLiteral("DBQbe1"));
    DBQbe1->setText(QStringLiteral("Buscar"));
    DBQbe1->setShortcut(QKeySequence::Find);
    DBQbe1->setToolTip(QStringLiteral("Buscar por criterios (Ctrl+F)"));
    DBQbe1->setAccessibleName(QStringLiteral("Buscar"));
    DBQbe1->AbrirSinCriterios = true;
    DBQbe1->SQLUpperCase = true;
    connect(DBQbe1, &QToolButton::clicked, this, [this] { ActualizarEstado(); });
    tools->addWidget(DBQbe1);
    auto makeFilterTool = [&](const char* name, const QString& text, const QString& hint) {
        auto* b = new QToolButton(PnlHerramientas);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(text);
        b->setToolTip(hint);
        b->setAccessibleName(text);
        b->setAutoRaise(true);
        tools->addWidget(b);
        return b;
    };
    spbFiltrarValor = makeFilterTool(
        "spbFiltrarValor", QStringLiteral("Filtrar por valor"),
        QStringLiteral("Mostrar solo las filas con el valor de la celda actual (Ctrl+Shift+F)"));
    spbFiltrarValor->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    connect(spbFiltrarValor, &QToolButton::clicked, this,
            [this] { morvik::Application::Guard([this] { FiltrarPorValor(); }); });
    spbQuitarFiltro = makeFilterTool("spbQuitarFiltro", QStringLiteral("Quitar filtro"),
                                     QStringLiteral("Mostrar todas las filas otra vez (Ctrl+Shift+A)"));
    spbQuitarFiltro->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    connect(spbQuitarFiltro, &QToolButton::clicked, this,
            [this] { morvik::Application::Guard([this] { QuitarFiltro(); }); });
    spbCambios = makeFilterTool("spbCambios", QStringLiteral("Cambios"),
                                QStringLiteral("Lo que esta sesión guardó y borró"));
    MDtstLgFrm = new TMDtstLgFrm(this);
    connect(spbCambios, &QToolButton::clicked, this, [this] { MDtstLgFrm->Mostrar(window()); });
    tools->addWidget(Separator(PnlHerramientas));
    MNvgdrFrm = new TMNavegador(PnlHerramientas);
    MNvgdrFrm->setObjectName(QStringLiteral("MNvgdrFrm"));
    MNvgdrFrm->SetDataSource(&dtsFrm);
    MNvgdrFrm->SetAmbitoTeclas(this);
    tools->addWidget(MNvgdrFrm);
    tools->addStretch(1);
    root->addWidget(PnlHerramientas);

    // Main panel: list above, detail below
    PnlPrincipal = new QSplitter(Qt::Vertical, this);
    PnlPrincipal->setObjectName(QStringLiteral("PnlPrincipal"));
    PnlPrincipal->setChildrenCollapsible(false);
    PnlPrincipal->setHandleWidth(6);
    DBGFrm = new TMorvikDBgrid(PnlPrincipal);
    DBGFrm->setObjectName(QStringLiteral("DBGFrm"));
    // A list of whole rows: Tab leaves it for the detail rather than walking its cells.
    DBGFrm->SetOptions((DBGFrm->GetOptions() | TMorvikDBgrid::dgRowSelect) & ~TMorvikDBgrid::dgTabs);
    DBGFrm->SetDataSource(&dtsFrm);
    DBGFrm->setMinimumHeight(90);
    DBGFrm->setAccessibleName(QStringLiteral("Lista de registros"));
    ScBFrm = new QScrollArea(PnlPrincipal);
    ScBFrm->setObjectName(QStringLiteral("ScBFrm"));
    ScBFrm->setWidgetResizable(true);
    ScBFrm->setFrameShape(QFrame::NoFrame);
    ScBFrmContenido = new QWidget;
    ScBFrmContenido->setObjectName(QStringLiteral("ScBFrmContenido"));
    ScBFrm->setWidget(ScBFrmContenido);
    ScBFrmContenido->installEventFilter(this);
    // The detail scrolls to the control the keyboard reaches.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* ahora) {
        if (ahora && ScBFrmContenido->isAncestorOf(ahora)) ScBFrm->ensureWidgetVisible(ahora, 8, 8);
    });
    MNvgdrFrm->AmbitoEdicion = ScBFrmContenido;
    PnlPrincipal->addWidget(DBGFrm);
    PnlPrincipal->addWidget(ScBFrm);
    PnlPrincipal->setStretchFactor(0, kParteLista);
    PnlPrincipal->setStretchFactor(1, kParteDetalle);
    PnlPrincipal->setSizes({200, 420});
    connect(PnlPrincipal, &QSplitter::splitterMoved, this, [this] { m_divisorMovido = true; });
    auto* mainBox = new QWidget(this);
    auto* mainLayout = new QVBoxLayout(mainBox);
    mainLayout->setContentsMargins(8, 8, 8, 6);
    mainLayout->addWidget(PnlPrincipal);
    root->addWidget(mainBox, 1);

    // Audit
    pnlAuditor = new QFrame(this);
    pnlAuditor->setObjectName(QStringLiteral("pnlAuditor"));
    auto* audit = new QHBoxLayout(pnlAuditor);
    audit->setContentsMargins(12, 4, 12, 4);
    audit->setSpacing(6);
    audit->addWidget(Caption(QStringLiteral("Usuario"), pnlAuditor));
    DBEUsuario = new TDBEdit(pnlAuditor);
    DBEUsuario->setObjectName(QStringLiteral("DBEUsuario"));
    DBEUsuario->SetDataField(QStringLiteral("ACT_USUA"));
    DBEUsuario->setFixedWidth(100);
    audit->addWidget(DBEUsuario);
    audit->addSpacing(10);
    audit->addWidget(Caption(QStringLiteral("Fecha y hora"), pnlAuditor));
    DBEHora = new TDBEdit(pnlAuditor);
    DBEHora->setObjectName(QStringLiteral("DBEHora"));
    DBEHora->SetDataField(QStringLiteral("ACT_HORA"));
    DBEHora->setFixedWidth(150);
    audit->addWidget(DBEHora);
    audit->addSpacing(10);
    dbrgAuditor = new TDBRadioGroup(QString(), pnlAuditor);
    dbrgAuditor->setObjectName(QStringLiteral("dbrgAuditor"));
    dbrgAuditor->setFlat(true);
    dbrgAuditor->SetItems({QStringLiteral("Adición"), QStringLiteral("Modificación")},
                          {QStringLiteral("A"), QStringLiteral("M")});
    dbrgAuditor->SetDataField(QStringLiteral("ACT_ESTA"));
    audit->addWidget(dbrgAuditor);
    audit->addStretch(1);
    for (TDBEdit* e : {DBEUsuario, DBEHora}) {
        e->SetReadOnly(true);
        e->SetColor(clSoloLectura());
        e->setFocusPolicy(Qt::NoFocus);
        e->SetDataSource(&dtsFrm);
    }
    dbrgAuditor->SetReadOnly(true);
    dbrgAuditor->SetDataSource(&dtsFrm);
    root->addWidget(pnlAuditor);

    // Status
    pnlEstado = new QFrame(this);
    pnlEstado->setObjectName(QStringLiteral("pnlEstado"));
    auto* status = new QHBoxLayout(pnlEstado);
    status->setContentsMargins(12, 3, 12, 3);
    status->setSpacing(14);
    LblEstado = new QLabel(pnlEstado);
    LblEstado->setObjectName(QStringLiteral("LblEstado"));
    LblRegistro = new QLabel(pnlEstado);
    LblRegistro->setObjectName(QStringLiteral("LblRegistro"));
    LblUsuario = new QLabel(pnlEstado);
    LblUsuario->setObjectName(QStringLiteral("LblUsuario"));
    LblFiltro = new QLabel(pnlEstado);
    LblFiltro->setObjectName(QStringLiteral("LblFiltro"));
    LblFiltro->hide();
    status->addWidget(LblEstado);
    status->addWidget(LblRegistro);
    status->addWidget(LblFiltro);
    status->addStretch(1);
    status->addWidget(LblUsuario);
    root->addWidget(pnlEstado);
}

void TfrmFormaMaestro::FormCreate(QObject*) {
    morvik::HourglassCursor wait;
    DCOMCnction.Open();
    CargarEmpresas();
    if (data::DataSet* ds = dtsFrm.GetDataSet()) {
        if (auto* cds = dynamic_cast<data::ClientDataSet*>(ds); cds && !cds->RemoteServer())
            cds->SetRemoteServer(&DCOMCnction);
        NotasMorvik->SetDataSet(ds);
        ds->Open();
        ds->Refresh();
        if (auto* cds = dynamic_cast<data::ClientDataSet*>(ds)) DBQbe1->SetDataset(cds);
    }
    // The log lists what the session saved in every set the form edits, details too.
    const auto nombre = [this](const data::ClientDataSet& d, const QVariantMap& v) {
        return NombreDelRegistro(d, v);
    };
    for (data::DataSet* editable : ConjuntosEditables()) {
        MDtstLgFrm->Vigilar(dynamic_cast<data::ClientDataSet*>(editable), nombre);
        // A refusal that names a field leaves the user where it is corrected.
        if (editable)
            editable->OnFieldError = [this](data::DataSet& d, data::Field& campo) { EnfocarCampo(d, campo); };
    }
    // A record's notes are logged under the record's name.
    NotasMorvik->AlAbrir = [this](data::ClientDataSet& notas, const data::DataSet& registro) {
        auto* cds = dynamic_cast<const data::ClientDataSet*>(&registro);
        QVariantMap valores;
        for (int i = 0; i < registro.FieldCount(); ++i)
            if (registro.Fields(i).IsData())
                valores.insert(registro.Fields(i).FieldName(), registro.Fields(i).Value());
        const QString nombre = cds ? NombreDelRegistro(*cds, valores) : QString();
        notas.SetCaption(QStringLiteral("Notas"));
        MDtstLgFrm->Vigilar(&notas,
                            [nombre](const data::ClientDataSet&, const QVariantMap&) { return nombre; });
    };
    ActualizarEstado();
}

void TfrmFormaMaestro::CargarEmpresas() {
    // The user's companies are asked for without a company: the one the host passed may not be granted.
    morvik::Application::SetTag(0);
    CdsGnUempr.Close();
    CdsGnUempr.Open();
    // The selector's own copy, so that the list stays while CdsGnUempr is reused.
    CdsGnEmpre.Close();
    CdsGnEmpre.ClearFields();
    CdsGnEmpre.FieldDefs() = CdsGnUempr.FieldDefs();
    CdsGnEmpre.CreateDataSet();
    const QList<wire::FieldMeta> defs = CdsGnUempr.FieldDefs();
    for (CdsGnUempr.First(); !CdsGnUempr.Eof(); CdsGnUempr.Next()) {
        CdsGnEmpre.Append();
        for (const wire::FieldMeta& d : defs)
            CdsGnEmpre.FieldByName(d.name).SetValue(CdsGnUempr.FieldByName(d.name).Value());
        CdsGnEmpre.Post();
    }
    CdsGnEmpre.MergeChangeLog();
    if (CdsGnEmpre.IsEmpty())
        throw morvik::EMorvikError(
            QStringLiteral("El usuario %1 no tiene empresas autorizadas.").arg(gStParUsu));

    const QSignalBlocker block(cmbEmpresa);
    cmbEmpresa->clear();
    const int wanted = gStParEmp.trimmed().toInt();
    int chosen = 0;
    for (CdsGnEmpre.First(); !CdsGnEmpre.Eof(); CdsGnEmpre.Next()) {
        const int code = CdsGnEmpre.FieldByName(QStringLiteral("COD_EMPR")).AsInteger();
        const QString name = CdsGnEmpre.FieldByName(QStringLiteral("NOM_EMPR")).AsString().trimmed();
        cmbEmpresa->addItem(QStringLiteral("%1 - %2").arg(code).arg(name), code);
        if (code == wanted) chosen = cmbEmpresa->count() - 1;
    }
    cmbEmpresa->setCurrentIndex(chosen);
    CdsGnEmpre.Locate(QStringLiteral("COD_EMPR"), cmbEmpresa->itemData(chosen));
    morvik::Application::SetTag(cmbEmpresa->itemData(chosen).toInt());
}

int TfrmFormaMaestro::EmpresaSeleccionada() const {
    return cmbEmpresa->currentIndex() < 0 ? 0 : cmbEmpresa->currentData().toInt();
}

bool TfrmFormaMaestro::SeleccionarEmpresa(int codigo) {
    const int i = cmbEmpresa->findData(codigo);
    if (i < 0) return false;
    cmbEmpresa->setCurrentIndex(i);
    EmpresaElegida();
    return true;
}

void TfrmFormaMaestro::EmpresaElegida() {
    if (EmpresaSeleccionada() == morvik::Application::Tag()) return;
    if (!morvik::Application::Guard([this] { cmbEmpresaChange(cmbEmpresa); })) {
        // The change did not take: the selector shows the company still in use.
        const QSignalBlocker block(cmbEmpresa);
        const int i = cmbEmpresa->findData(morvik::Application::Tag());
        if (i >= 0) cmbEmpresa->setCurrentIndex(i);
    }
    ActualizarEstado();
}

void TfrmFormaMaestro::cmbEmpresaChange(QObject*) {
    const int code = EmpresaSeleccionada();
    data::DataSet* ds = dtsFrm.GetDataSet();
    // A pending edit belongs to the company it was made in: saved there, discarded, or the user stays.
    if (!ConfirmarCambios(QStringLiteral("cambiar de empresa"))) morvik::Abort();
    morvik::Application::SetTag(code);
    CdsGnEmpre.Locate(QStringLiteral("COD_EMPR"), code);
    if (ds && ds->Active()) {
        morvik::HourglassCursor wait;
        ds->Refresh();
    }
}

namespace {
template <class Control> bool EsDelCampo(QWidget* w, const data::DataSet& ds, const QString& campo) {
    auto* c = qobject_cast<Control*>(w);
    return c && c->DataSource() && c->DataSource()->GetDataSet() == &ds &&
           c->DataField().compare(campo, Qt::CaseInsensitive) == 0;
}

// Brings the pages and the scroll box holding `w` into sight.
void MostrarControl(QWidget* w) {
    for (QWidget *hijo = w, *p = w->parentWidget(); p; hijo = p, p = p->parentWidget()) {
        if (auto* pila = qobject_cast<QStackedWidget*>(p))
            if (auto* paginas = qobject_cast<QTabWidget*>(pila->parentWidget()))
                if (const int i = paginas->indexOf(hijo); i >= 0 && paginas->isTabVisible(i))
                    paginas->setCurrentIndex(i);
        if (auto* caja = qobject_cast<QScrollArea*>(p)) caja->ensureWidgetVisible(w);
    }
}
} // namespace

void TfrmFormaMaestro::EnfocarCampo(const data::DataSet& ds, const data::Field& campo) {
    const QString nombre = campo.FieldName();
    // The field's own box first; else its column in a grid of the set.
    for (QWidget* w : findChildren<QWidget*>()) {
        if (!EsDelCampo<TDBEdit>(w, ds, nombre) && !EsDelCampo<TDBMemo>(w, ds, nombre) &&
            !EsDelCampo<TDBCheckBox>(w, ds, nombre))
            continue;
        if (!w->isEnabled() || w->focusPolicy() == Qt::NoFocus) continue;
        MostrarControl(w);
        if (!w->isVisibleTo(this)) continue;
        w->setFocus(Qt::OtherFocusReason);
        return;
    }
    for (auto* g : findChildren<TMorvikDBgrid*>()) {
        if (g->DataSet() != &ds) continue;
        const int columna = NumeroColumna(*g, nombre);
        if (columna < 0) continue;
        MostrarControl(g);
        if (!g->isVisibleTo(this)) continue;
        g->setFocus(Qt::OtherFocusReason);
        g->SetSelectedIndex(columna);
        return;
    }
}

QString TfrmFormaMaestro::NombreDelRegistro(const data::ClientDataSet&, const QVariantMap&) const {
    return {};
}

QList<data::DataSet*> TfrmFormaMaestro::ConjuntosEditables() {
    return {dtsFrm.GetDataSet()};
}

bool TfrmFormaMaestro::ConfirmarCambios(const QString& accion) {
    return ConfirmarCambios(accion, ConjuntosEditables());
}

bool TfrmFormaMaestro::ConfirmarCambios(const QString& accion, const QList<data::DataSet*>& conjuntos) {
    QList<data::DataSet*> pendientes;
    for (data::DataSet* ds : conjuntos) {
        if (!ds || !ds->IsEditing()) continue;
        // What is typed in a box but not yet in its field counts too.
        const bool escrito = morvik::Application::Guard([ds] { ds->UpdateRecord(); });
        if (!escrito || ds->Modified())
            pendientes.append(ds);
        else
            ds->Cancel(); // entered editing, changed nothing
    }
    if (pendientes.isEmpty()) return true;
    const int respuesta = morvik::Dialogs::Instance().Message(
        morvik::Application::Title(),
        QStringLiteral("Hay cambios sin guardar. ¿Desea guardarlos antes de %1?").arg(accion),
        morvik::Dialogs::Kind::Confirmation,
        morvik::Dialogs::Save | morvik::Dialogs::Discard | morvik::Dialogs::Cancel, morvik::Dialogs::Save);
    if (respuesta == morvik::Dialogs::Discard) {
        for (data::DataSet* ds : pendientes)
            ds->Cancel();
        return true;
    }
    if (respuesta != morvik::Dialogs::Save) return false;
    return morvik::Application::Guard([&] {
        for (data::DataSet* ds : pendientes)
            if (ds->IsEditing()) ds->Post();
    });
}

void TfrmFormaMaestro::closeEvent(QCloseEvent* event) {
    if (!ConfirmarCambios(QStringLiteral("cerrar"))) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TfrmFormaMaestro::dtsFrmDataChange(data::Field* field) {
    if (!field) ActualizarEstado();
}

void TfrmFormaMaestro::dtsFrmStateChange() {
    ActualizarEstado();
}

void TfrmFormaMaestro::ReporteClick(QObject*) {
    morvik::Application::MessageBox(QStringLiteral("Esta forma no tiene un reporte definido."));
}

void TfrmFormaMaestro::TvAsignarRptPreview(const QList<QObject*>& components, int lastIndex) {
    m_reportOwners = components.mid(0, lastIndex + 1);
}

void TfrmFormaMaestro::CambiarTamano(int width, int height) {
    resize(width, height);
}

void TfrmFormaMaestro::CambiarAltura(int height) {
    resize(width(), height);
}

int TfrmFormaMaestro::NumeroColumna(const TMorvikDBgrid& grid, const QString& fieldName) {
    return DtmGnLibre::NumeroColumna(grid, fieldName);
}

bool TfrmFormaMaestro::FiltroActivo() const {
    const data::DataSet* ds = dtsFrm.GetDataSet();
    if (!ds || !ds->Active()) return false;
    return ds->Filtered() || (DBQbe1->Dataset() == ds && !DBQbe1->UltimaCondicion().isEmpty());
}

void TfrmFormaMaestro::QuitarFiltro() {
    data::DataSet* ds = dtsFrm.GetDataSet();
    if (!ds || !ds->Active()) return;
    // Asked once, before either filter goes: a Cancel leaves both as they were. The list's own
    // edit is posted, as a search posts it.
    QList<data::DataSet*> detalles = ConjuntosEditables();
    detalles.removeAll(ds);
    if (!ConfirmarCambios(QStringLiteral("quitar el filtro"), detalles)) return;
    morvik::HourglassCursor wait;
    ds->CheckBrowseMode();
    // The row in sight stays current once every row is back.
    QStringList llave;
    QVariantList valores;
    for (int i = 0; i < ds->FieldCount() && !ds->IsEmpty(); ++i)
        if (const data::Field& f = ds->Fields(i); f.ProviderFlags() & data::pfInKey) {
            llave << f.FieldName();
            valores << f.Value();
        }
    // The search first: if the server refuses it, the value filter is still there too.
    if (DBQbe1->Dataset() == ds && !DBQbe1->UltimaCondicion().isEmpty()) DBQbe1->Mquery(QString());
    ds->ClearFilter();
    if (!llave.isEmpty())
        ds->Locate(llave.join(QLatin1Char(';')), valores.size() == 1 ? valores.first() : QVariant(valores));
    ActualizarEstado();
}

void TfrmFormaMaestro::FiltrarPorValor() {
    data::DataSet* ds = dtsFrm.GetDataSet();
    if (!DBQbe1->PermiteFiltro || !ds || !ds->Active() || ds->IsEmpty()) return;
    const data::Field* campo = DBGFrm->SelectedField();
    if (!campo) return;
    const QString nombre = campo->FieldName();
    const QVariant valor = campo->Value();
    const bool texto = valor.metaType().id() == QMetaType::QString;
    ds->SetFilter([nombre, valor, texto](data::DataSet& d) {
        const data::Field& f = d.FieldByName(nombre);
        if (valor.isNull()) return f.IsNull();
        if (texto)
            return f.AsString().trimmed().compare(valor.toString().trimmed(), Qt::CaseInsensitive) == 0;
        return f.Value() == valor;
    });
    ActualizarEstado();
}

void TfrmFormaMaestro::ActualizarEstado() {
    const data::DataSet* ds = dtsFrm.GetDataSet();
    QString state = QStringLiteral("Inactivo");
    QString colors = QStringLiteral("background: #D5DBE3; color: #4A5666;");
    if (ds && ds->Active()) {
        switch (ds->State()) {
        case data::DataSetState::dsEdit:
            state = QStringLiteral("Modificando");
            colors = QStringLiteral("background: #FCE7B2; color: #7A5200;");
            break;
        case data::DataSetState::dsInsert:
            state = QStringLiteral("Insertando");
            colors = QStringLiteral("background: #CFE3FA; color: #114A8B;");
            break;
        default:
            state = QStringLiteral("Consultando");
            colors = QStringLiteral("background: #D3EEDC; color: #1E6B3A;");
            break;
        }
    }
    LblEstado->setText(state);
    LblEstado->setStyleSheet(colors);
    // The row being inserted counts: "Registro 4 de 4" while it is added.
    const int total =
        ds && ds->Active() ? ds->RecordCount() + (ds->State() == data::DataSetState::dsInsert ? 1 : 0) : 0;
    if (total > 0)
        LblRegistro->setText(QStringLiteral("Registro %1 de %2").arg(ds->RecNo()).arg(total));
    else
        LblRegistro->setText(ds && ds->Active() ? QStringLiteral("Sin registros") : QString());
    const bool filtrado = FiltroActivo();
    LblFiltro->setVisible(filtrado);
    if (filtrado) {
        const int n = ds->RecordCount();
        LblFiltro->setText(n == 1 ? QStringLiteral("Filtro activo: 1 coincide")
                                  : QStringLiteral("Filtro activo: %1 coinciden").arg(n));
    }
    spbQuitarFiltro->setEnabled(filtrado);
    spbFiltrarValor->setEnabled(DBQbe1->PermiteFiltro && ds && ds->Active() && !ds->IsEmpty() &&
                                !ds->IsEditing());
    LblUsuario->setText(gStCodiUsua.isEmpty() ? QString() : QStringLiteral("Usuario: %1").arg(gStCodiUsua));
}

void TfrmFormaMaestro::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    NombrarControles(this);
    // A page that needs less room does not always ask for a new layout: the list takes it back.
    for (QTabWidget* paginas : ScBFrmContenido->findChildren<QTabWidget*>())
        connect(paginas, &QTabWidget::currentChanged, this, &TfrmFormaMaestro::PedirReparto,
                Qt::UniqueConnection);
    // The keyboard starts on the list.
    QWidget* foco = QApplication::focusWidget();
    if (!foco || !isAncestorOf(foco)) DBGFrm->setFocus(Qt::OtherFocusReason);
}

void TfrmFormaMaestro::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PedirReparto();
}

// A window too narrow for the tools' captions shows their pictures alone (the tooltips name
// them) rather than cutting the captions; a window wider than the one that cut them shows them.
void TfrmFormaMaestro::AjustarHerramientas() {
    if (!isVisible()) return;
    const QList<QToolButton*> conImagen{spbReporte, spbPreview, NotasMorvik, DBQbe1};
    const bool conTexto = spbReporte->toolButtonStyle() == Qt::ToolButtonTextBesideIcon;
    bool cortados = false;
    for (const QToolButton* b : conImagen)
        cortados |= conTexto && b->width() < b->sizeHint().width();
    if (cortados) m_anchoSinTexto = width();
    const bool texto = conTexto ? !cortados : width() > m_anchoSinTexto;
    if (texto == conTexto) return;
    for (QToolButton* b : conImagen)
        b->setToolButtonStyle(texto ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    // The captions back: look again once the row is laid out.
    if (texto) QTimer::singleShot(0, this, [this] { AjustarHerramientas(); });
}

bool TfrmFormaMaestro::eventFilter(QObject* watched, QEvent* event) {
    // Another page of the detail may need more height than the one before.
    if (watched == ScBFrmContenido && event->type() == QEvent::LayoutRequest) PedirReparto();
    return QWidget::eventFilter(watched, event);
}

void TfrmFormaMaestro::PedirReparto() {
    if (m_repartoPendiente) return;
    m_repartoPendiente = true;
    // After the tool row and the splitter have been laid out at the new size.
    QTimer::singleShot(0, this, [this] {
        m_repartoPendiente = false;
        AjustarHerramientas();
        RepartirAltura();
    });
}

// The detail takes the height it needs (and what it would like) from the list, down to the
// list's minimum, so that it scrolls only when the window is really too small; a detail that
// needs less gives the list back up to its share of the window. A divider the user placed stays.
void TfrmFormaMaestro::RepartirAltura() {
    const QList<int> alturas = PnlPrincipal->sizes();
    if (m_divisorMovido || alturas.size() != 2) return;
    const QSize minimo = ScBFrmContenido->minimumSizeHint();
    int necesita = minimo.height();
    if (minimo.width() > ScBFrm->width()) necesita += ScBFrm->horizontalScrollBar()->sizeHint().height();
    const int total = alturas[0] + alturas[1];
    const int parte = total * kParteLista / (kParteLista + kParteDetalle);
    const int deseada = total - necesita - std::max(0, AlturaDeseadaExtra());
    const int lista = std::max(std::min(parte, deseada), std::min(DBGFrm->minimumHeight(), total));
    if (lista != alturas[0]) PnlPrincipal->setSizes({lista, total - lista});
    // The row being worked on stays in sight however tall the list became.
    const QModelIndex actual = DBGFrm->currentIndex();
    if (actual.isValid()) DBGFrm->scrollTo(actual);
}

void TfrmFormaMaestro::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowTitleChange) {
        // "AREA - Screen": the area above in small type, the screen's name below.
        const QString title = windowTitle();
        const int dash = title.indexOf(QLatin1String(" - "));
        LblSubtitulo->setText(dash < 0 ? QString() : title.left(dash).trimmed());
        LblSubtitulo->setVisible(dash >= 0);
        LblTitulo->setText(dash < 0 ? title : title.mid(dash + 3).trimmed());
    }
    QWidget::changeEvent(event);
}

} // namespace ui
