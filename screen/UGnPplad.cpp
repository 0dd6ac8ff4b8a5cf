#include "screen/UGnPplad.h"

#include "platform/rt/Application.h"
#include "platform/rt/Session.h"
#include "platform/ui/Colors.h"
#include "platform/ui/TDBCheckBox.h"
#include "platform/ui/TDBEdit.h"
#include "platform/ui/TMNotas.h"
#include "platform/ui/TMorvikDBgrid.h"
#include "querydesign/DGnRelac.h"
#include "templates/DGnPplad.h"

#include <QGroupBox>
#include <QLabel>

TFrmGnPplad* FrmGnPplad = nullptr;
templates::TDtmGnPplad* DtmGnPplad = nullptr;

namespace {
const QString kTitulo = QStringLiteral("Parametrización Plantillas Dinámicas");
const QColor kGrisSoloLectura = ui::ColorFromNumber(15329769); // RGB(233, 233, 233)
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

    NotasMorvik->SetDataSet(&DtmGnPplad->QryGnPplad);
    NotasMorvik->TituloForma = kTitulo;
    NotasMorvik->Forma = QStringLiteral("FrmGnPplad");

    GrbDetalle = new QGroupBox(ScBFrmContenido);
    GrbDetalle->setObjectName(QStringLiteral("GrbDetalle"));
    GrbDetalle->setGeometry(8, 4, 900, 112);

    Label1 = new QLabel(QStringLiteral("Código"), GrbDetalle);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(12, 16, 80, 16);
    DBEdtCodPpla = new ui::TDBEdit(GrbDetalle);
    DBEdtCodPpla->setObjectName(QStringLiteral("DBEdtCodPpla"));
    DBEdtCodPpla->setGeometry(12, 32, 80, 22);
    DBEdtCodPpla->SetDataSource(&dtsFrm);
    DBEdtCodPpla->SetDataField(QStringLiteral("COD_PPLA"));

    Label2 = new QLabel(QStringLiteral("Nombre"), GrbDetalle);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(100, 16, 80, 16);
    DBENOM_PPLA = new ui::TDBEdit(GrbDetalle);
    DBENOM_PPLA->setObjectName(QStringLiteral("DBENOM_PPLA"));
    DBENOM_PPLA->setGeometry(100, 32, 560, 22);
    DBENOM_PPLA->SetDataSource(&dtsFrm);
    DBENOM_PPLA->SetDataField(QStringLiteral("NOM_PPLA"));

    MNotas = new ui::TMNotas(GrbDetalle);
    MNotas->setObjectName(QStringLiteral("MNotas"));
    MNotas->setGeometry(668, 30, 26, 26);
    MNotas->SetDataSet(&DtmGnPplad->QryGnPplad);
    MNotas->TituloForma = kTitulo;
    MNotas->Forma = QStringLiteral("FrmGnPplad");
    MNotas->Campo = QStringLiteral("COD_PPLA");

    DBChckBxMAN_FLWT = new ui::TDBCheckBox(QStringLiteral("Maneja Flujo de Tareas"), GrbDetalle);
    DBChckBxMAN_FLWT->setObjectName(QStringLiteral("DBChckBxMAN_FLWT"));
    DBChckBxMAN_FLWT->setGeometry(12, 66, 200, 20);
    DBChckBxMAN_FLWT->SetDataSource(&dtsFrm);
    DBChckBxMAN_FLWT->SetDataField(QStringLiteral("MAN_FLWT"));

    DBChkBUsaDqbe = new ui::TDBCheckBox(QStringLiteral("Usar Diseño QBE"), GrbDetalle);
    DBChkBUsaDqbe->setObjectName(QStringLiteral("DBChkBUsaDqbe"));
    DBChkBUsaDqbe->setGeometry(230, 66, 200, 20);
    DBChkBUsaDqbe->SetDataSource(&dtsFrm);
    DBChkBUsaDqbe->SetDataField(QStringLiteral("USA_DQBE"));

    ScBFrmContenido->setMinimumSize(916, 124);
}

TFrmGnPplad::~TFrmGnPplad() {
    delete GrbDetalle; // its bound controls go while dtsFrm still exists
    // The data modules outlive the form at unload; they must not keep pointers into it.
    if (DtmGnPplad) {
        if (DtmGnPplad->Connection() == &DCOMCnction) DtmGnPplad->SetConnection(nullptr);
        DtmGnPplad->SetForm(nullptr);
        DtmGnPplad->SetCompanyList(nullptr);
    }
    if (DtmGnRelac && DtmGnRelac->Connection() == &DCOMCnction) DtmGnRelac->SetConnection(nullptr);
    dtsFrm.SetDataSet(nullptr);
}

void TFrmGnPplad::FormCreate(QObject* sender) {
    gStNombProg = QStringLiteral("MGnPplad");
    // The data modules' datasets name this form's connection; setting it opens nothing.
    DtmGnPplad->SetForm(this);
    DtmGnPplad->SetConnection(&DCOMCnction);
    DtmGnPplad->SetCompanyList(&CdsGnEmpre);
    DtmGnRelac->SetConnection(&DCOMCnction);

    TfrmFormaMaestro::FormCreate(sender);

    auto* dtm = DtmGnPplad;
    dtm->QryGnPplad.AfterScroll = [dtm](data::DataSet& ds) { dtm->QryGnPpladAfterScroll(ds); };
    dtm->QryGnPplad.BeforePost = [dtm](data::DataSet& ds) { dtm->QryGnPpladBeforePost(ds); };
    DtmGnRelac->CargarArbol(&DCOMCnction);
}

void TFrmGnPplad::cmbEmpresaChange(QObject* sender) {
    TfrmFormaMaestro::cmbEmpresaChange(sender);
    auto& empresa = DtmGnPplad->QryGnEmpre;
    empresa.Close();
    empresa.ParamByName(QStringLiteral("PSM_COD_EMPR")).SetAsSmallInt(morvik::Application::Tag());
    empresa.Open();
}

void TFrmGnPplad::dtsFrmDataChange(data::Field* field) {
    TfrmFormaMaestro::dtsFrmDataChange(field);
}

void TFrmGnPplad::dtsFrmStateChange() {
    TfrmFormaMaestro::dtsFrmStateChange();
    // A template's code can be typed only while it is being created.
    const bool insertando = DtmGnPplad->QryGnPplad.State() == data::DataSetState::dsInsert;
    DBEdtCodPpla->SetReadOnly(!insertando);
    DBEdtCodPpla->SetColor(insertando ? ui::clWindow() : kGrisSoloLectura);
    const int columna = NumeroColumna(*DBGFrm, QStringLiteral("COD_PPLA"));
    if (columna >= 0) {
        ui::TColumn& c = DBGFrm->Columns(columna);
        c.SetReadOnly(!insertando);
        c.SetColor(insertando ? ui::clInfoBk() : kGrisSoloLectura);
    }
}

QString TFrmGnPplad::CodUsua() const {
    return gStCodiUsua;
}

QString TFrmGnPplad::NomProg() const {
    return gStNombProg;
}
