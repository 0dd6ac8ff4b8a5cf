#include "screen/UGnPpladConsulta.h"

#include "platform/rt/Application.h"
#include "platform/rt/Dialogs.h"
#include "platform/rt/Errors.h"
#include "platform/rt/FormatSettings.h"
#include "platform/rt/Session.h"
#include "platform/ui/Colors.h"
#include "platform/ui/TMSDBQbe.h"
#include "platform/ui/TMorvikDBgrid.h"
#include "platform/ui/TVirtualStringTree.h"
#include "querydesign/DGnRelac.h"
#include "templates/DGnPplad.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace {

const QString kSinPlantilla =
    QStringLiteral("Debe aplicar los cambios y/o seleccionar plantilla antes de registrar una consulta QBE.");

// Signals must not let an error escape into the event loop.
template <class F> auto Mostrando(F f) {
    return [f] { morvik::Application::Guard(f); };
}

} // namespace

TFraDisenoConsulta::TFraDisenoConsulta(templates::TDtmGnPplad& dtm, querydesign::TDtmGnRelac& relac,
                                       QWidget* parent)
    : QWidget(parent), FDtm(dtm), FRelac(relac) {
    setObjectName(QStringLiteral("FraDisenoConsulta"));
    // The chosen fields show their catalogue names; a list read before now is read again.
    FDtm.SetQryConsGnRelac(&FRelac.QryConsGnRelac);
    if (FDtm.QryGnDplad.Active()) FDtm.QryGnDplad.Refresh();

    auto* raiz = new QVBoxLayout(this);
    raiz->setContentsMargins(4, 4, 4, 4);
    GrbRelacion = new QGroupBox(QStringLiteral(" Relación de Campos "), this);
    GrbRelacion->setObjectName(QStringLiteral("GrbRelacion"));
    raiz->addWidget(GrbRelacion);
    auto* fila = new QHBoxLayout(GrbRelacion);

    auto* izquierda = new QVBoxLayout;
    LblCamposDisponibles = new QLabel(QStringLiteral("Campos Disponibles"), GrbRelacion);
    LblCamposDisponibles->setObjectName(QStringLiteral("LblCamposDisponibles"));
    VstGnRelac = new ui::TVirtualStringTree(GrbRelacion);
    VstGnRelac->setObjectName(QStringLiteral("VstGnRelac"));
    VstGnRelac->setColumnWidth(0, 280);
    VstGnRelac->setMinimumWidth(300);
    izquierda->addWidget(LblCamposDisponibles);
    izquierda->addWidget(VstGnRelac, 1);
    fila->addLayout(izquierda);

    PgCDatos = new QTabWidget(GrbRelacion);
    PgCDatos->setObjectName(QStringLiteral("PgCDatos"));
    fila->addWidget(PgCDatos, 1);

    Campos = new QWidget;
    Campos->setObjectName(QStringLiteral("Campos"));
    auto* campos = new QVBoxLayout(Campos);
    DBGGnDplad = new ui::TMorvikDBgrid(Campos);
    DBGGnDplad->setObjectName(QStringLiteral("DBGGnDplad"));
    DBGGnDplad->SetDataSource(&FDtm.DtsGnDplad);
    DBGGnDplad->AddColumn(QStringLiteral("DtfNmbOpci"), QString(), 320);
    DBGGnDplad->SetOptions(ui::TMorvikDBgrid::dgRowSelect);
    DBGGnDplad->SetReadOnly(true);
    DBGGnDplad->OnDblClick = [this](ui::TMorvikDBgrid* g) {
        morvik::Application::Guard([&] { DBGGnDpladDblClick(g); });
    };
    BitBtnGenerarSQL = new QPushButton(QStringLiteral("Generar SQL"), Campos);
    BitBtnGenerarSQL->setObjectName(QStringLiteral("BitBtnGenerarSQL"));
    BitBtnGenerarSQL->setToolTip(QStringLiteral("Generar Consulta SQL"));
    BitBtnGenerarSQL->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    connect(BitBtnGenerarSQL, &QPushButton::clicked, this,
            Mostrando([this] { BitBtnGenerarSQLClick(BitBtnGenerarSQL); }));
    auto* botones = new QHBoxLayout;
    botones->addStretch(1);
    botones->addWidget(BitBtnGenerarSQL);
    campos->addWidget(DBGGnDplad, 1);
    campos->addLayout(botones);
    PgCDatos->addTab(Campos, QStringLiteral("Campos"));

    SQL = new QWidget;
    SQL->setObjectName(QStringLiteral("SQL"));
    auto* sql = new QVBoxLayout(SQL);
    // The statement above, its results below; the divider goes where the statement ends.
    SplSql = new QSplitter(Qt::Vertical, SQL);
    SplSql->setObjectName(QStringLiteral("SplSql"));
    SplSql->setChildrenCollapsible(false);
    connect(SplSql, &QSplitter::splitterMoved, this, [this] { FDivisorSqlMovido = true; });
    sql->addWidget(SplSql);
    memoSql = new QPlainTextEdit(SplSql);
    memoSql->setObjectName(QStringLiteral("memoSql"));
    memoSql->setReadOnly(true);
    memoSql->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(QString::fromLatin1("Courier New")); // Qt's font cache outlives the module: no literal
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSize(9);
    memoSql->setFont(mono);
    memoSql->setMinimumHeight(AlturaSql(3));
    PnlResultado = new QWidget(SplSql);
    PnlResultado->setObjectName(QStringLiteral("PnlResultado"));
    auto* resultado = new QVBoxLayout(PnlResultado);
    resultado->setContentsMargins(0, 0, 0, 0);
    MsDBQbeSQL = new ui::TMSDBQbe(PnlResultado);
    MsDBQbeSQL->setObjectName(QStringLiteral("MsDBQbeSQL"));
    MsDBQbeSQL->setText(QStringLiteral("Ejecutar"));
    MsDBQbeSQL->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    MsDBQbeSQL->setToolTip(QStringLiteral("Ejecutar Consulta"));
    MsDBQbeSQL->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    MsDBQbeSQL->PermiteFiltro = false;
    // Accepting the criteria without any runs the whole statement.
    MsDBQbeSQL->AbrirSinCriterios = true;
    MsDBQbeSQL->setEnabled(false);
    MorvikDBgrid1 = new ui::TMorvikDBgrid(PnlResultado);
    MorvikDBgrid1->setObjectName(QStringLiteral("MorvikDBgrid1"));
    MorvikDBgrid1->SetDataSource(&FDtm.DtsPDQBE);
    MorvikDBgrid1->SetReadOnly(true);
    MorvikDBgrid1->AjustarAlAbrir = true;
    MorvikDBgrid1->SetColorFilaA(QColor(Qt::white));
    MorvikDBgrid1->SetColorFilaB(ui::clInfoBk());
    MorvikDBgrid1->SetColorFoco(palette().color(QPalette::Highlight));
    MorvikDBgrid1->SetTitleFont(
        QFont(QString::fromLatin1("Arial"))); // no literal: Qt's font cache outlives the module
    // The title and three rows at least.
    MorvikDBgrid1->setMinimumHeight(4 * (MorvikDBgrid1->fontMetrics().height() + 8) + 4);
    auto* ejecutar = new QHBoxLayout;
    ejecutar->addWidget(MsDBQbeSQL);
    ejecutar->addStretch(1);
    resultado->addLayout(ejecutar);
    // The grid as wide as its columns: what it does not take stays beside it.
    auto* rejilla = new QHBoxLayout;
    rejilla->addWidget(MorvikDBgrid1, 100);
    rejilla->addStretch(1);
    resultado->addLayout(rejilla, 1);
    SplSql->addWidget(memoSql);
    SplSql->addWidget(PnlResultado);
    SplSql->setStretchFactor(0, 1);
    SplSql->setStretchFactor(1, 1);
    SplSql->installEventFilter(this);
    PgCDatos->addTab(SQL, QStringLiteral("SQL"));
}

TFraDisenoConsulta::~TFraDisenoConsulta() {
    if (FDtm.QryConsGnRelac() == &FRelac.QryConsGnRelac) FDtm.SetQryConsGnRelac(nullptr);
    // The grids leave their data sources before the data module may go.
    delete DBGGnDplad;
    delete MorvikDBgrid1;
}

void TFraDisenoConsulta::FormCreate(net::Connection* server) {
    FRelac.CargarArbol(server, VstGnRelac, [this](QObject* sender) { VstGnRelacDblClick(sender); });
}

void TFraDisenoConsulta::ShowPgCDatosCampos() {
    PgCDatos->setCurrentWidget(Campos);
}

void TFraDisenoConsulta::SetMsDBQbeSQLEnabled(bool enabled) {
    MsDBQbeSQL->setEnabled(enabled);
}

bool TFraDisenoConsulta::MsDBQbeSQLEnabled() const {
    return MsDBQbeSQL->isEnabled();
}

int TFraDisenoConsulta::MsDBQbeSQLTag() const {
    return MsDBQbeSQL->Tag;
}

void TFraDisenoConsulta::VstGnRelacDblClick(QObject*) {
    const querydesign::TDatosNodoRelac* d = FRelac.Datos(VstGnRelac->FocusedNode());
    if (!d || d->TIP_OPCI != QLatin1String("C")) return;
    const int opcion = d->COD_OPCI;

    SetMsDBQbeSQLEnabled(false);
    FDtm.QryDQBE.Close();
    ShowPgCDatosCampos();

    data::SClientDataSet& campos = FDtm.QryGnDplad;
    if (!campos.Active()) throw morvik::EMorvikError(kSinPlantilla);
    if (campos.Locate(QStringLiteral("COD_OPCI"), opcion)) return;
    campos.Append();
    try {
        campos.FieldByName(QStringLiteral("COD_OPCI")).SetAsInteger(opcion);
        campos.Post();
    } catch (...) {
        // A refused row is not left half-inserted in the list.
        if (campos.IsEditing()) campos.Cancel();
        throw;
    }
}

void TFraDisenoConsulta::DBGGnDpladDblClick(QObject*) {
    FDtm.QryGnDplad.Delete();
    SetMsDBQbeSQLEnabled(false);
}

void TFraDisenoConsulta::BitBtnGenerarSQLClick(QObject*) {
    morvik::HourglassCursor reloj;
    data::SClientDataSet& campos = FDtm.QryGnDplad;
    QList<int> codigos;
    if (campos.Active())
        for (campos.First(); !campos.Eof(); campos.Next())
            codigos.append(campos.FieldByName(QStringLiteral("COD_OPCI")).AsInteger());

    const querydesign::TComposicionSql consulta = FRelac.ComponerConsulta(codigos);
    if (!consulta.Definida()) {
        morvik::Dialogs::Instance().Message(morvik::Application::Title(),
                                            QStringLiteral("Sentencia SQL no Definida."),
                                            morvik::Dialogs::Kind::Error, morvik::Dialogs::Ok);
        return;
    }
    MsDBQbeSQL->Tag = consulta.TieneWhere() ? 1 : 0;
    memoSql->setPlainText(QString(consulta.Texto()).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    FDivisorSqlMovido = false; // a new statement: the divider follows it again
    RepartirSql();

    // The guard brings back the columns and no rows.
    data::SClientDataSet& dqbe = FDtm.QryDQBE;
    dqbe.Close();
    dqbe.ClearFields();
    dqbe.FieldDefs().clear();
    dqbe.SetCommandText(consulta.TextoConGuarda());
    dqbe.Open();
    dqbe.Close();

    // Titles go by position: the I-th column takes the name of the I-th chosen field.
    for (int i = 0; i < dqbe.FieldDefs().size(); ++i) {
        data::Field& f = dqbe.CreateFieldFromDef(i);
        if (i < campos.RecordCount()) {
            campos.SetRecNo(i + 1);
            f.SetDisplayLabel(campos.FieldByName(QStringLiteral("DtfNmbOpci")).AsString());
        }
    }
    dqbe.SetCommandText(consulta.TextoSinGuarda());

    data::SClientDataSet& plantilla = FDtm.QryGnPplad;
    plantilla.Edit();
    plantilla.FieldByName(QStringLiteral("QBE_SSQL")).SetAsString(dqbe.CommandText());
    plantilla.Post();

    // The guard goes by the statement's own WHERE: the control adds no company condition, so
    // "AND 1=0" after a statement without one would be refused.
    MsDBQbeSQL->SetDataset(&dqbe);
    MsDBQbeSQL->Empresa = QString::number(morvik::Application::Tag());
    MsDBQbeSQL->Inicializar(gBoUsuaAudi);
    MsDBQbeSQL->FormatoFecha = morvik::ShortDateFormat();
    // Left open with its columns and no rows: the query is prepared, so "Editar Plantilla" offers
    // it at once; a report that reads it runs it without the guard, and adding a field closes it.
    MsDBQbeSQL->Mquery(MsDBQbeSQL->Tag == 1 ? QStringLiteral("AND 1=0") : QStringLiteral("WHERE 1=0"));

    if (PgCDatos->isTabVisible(PgCDatos->indexOf(SQL))) PgCDatos->setCurrentWidget(SQL);
    SetMsDBQbeSQLEnabled(true);
}

int TFraDisenoConsulta::AlturaSql(int lineas) const {
    const int margen = int(2 * memoSql->document()->documentMargin()) + 2 * memoSql->frameWidth();
    // Room for the horizontal scroll bar of a long line.
    const int barra = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, memoSql);
    return lineas * QFontMetrics(memoSql->font()).lineSpacing() + margen + barra;
}

int TFraDisenoConsulta::AlturaDeseadaExtra() const {
    constexpr int kLineasSql = 10, kFilasResultado = 6;
    if (!SQL->isVisible()) return 0;
    const int lineas = std::clamp(memoSql->document()->blockCount(), 6, kLineasSql);
    const int filas = MorvikDBgrid1->horizontalHeader()->height() +
                      kFilasResultado * MorvikDBgrid1->verticalHeader()->defaultSectionSize() +
                      2 * MorvikDBgrid1->frameWidth() +
                      MorvikDBgrid1->horizontalScrollBar()->sizeHint().height();
    const int deseada = AlturaSql(lineas) + SplSql->handleWidth() + MsDBQbeSQL->sizeHint().height() +
                        PnlResultado->layout()->spacing() + filas;
    return std::max(0, deseada - SplSql->minimumSizeHint().height());
}

void TFraDisenoConsulta::RepartirSql() {
    if (FDivisorSqlMovido) return;
    const int total = SplSql->height() - SplSql->handleWidth();
    const int resultado = PnlResultado->minimumSizeHint().height();
    if (total <= resultado) return;
    // Every line of the statement when the page has room for them and for the results' minimum.
    const int lineas = std::max(memoSql->document()->blockCount(), 3);
    const int memo = std::clamp(AlturaSql(lineas), memoSql->minimumHeight(),
                                std::max(total - resultado, memoSql->minimumHeight()));
    SplSql->setSizes({memo, total - memo});
}

bool TFraDisenoConsulta::eventFilter(QObject* watched, QEvent* event) {
    if (watched == SplSql && event->type() == QEvent::Resize) RepartirSql();
    return QWidget::eventFilter(watched, event);
}

bool TFraDisenoConsulta::MsDBQbeSQLClick(QObject*) {
    return MsDBQbeSQL->Click();
}
