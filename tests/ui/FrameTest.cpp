// The master form: its commands and panels offline, and its start, company change and notes
// against a real application server.
#include "Fixtures.h"

#include "platform/data/ClientDataSet.h"
#include "platform/rt/Application.h"
#include "platform/rt/Errors.h"
#include "platform/rt/Session.h"
#include "platform/ui/TDBEdit.h"
#include "platform/ui/TDBMemo.h"
#include "platform/ui/TDBRadioGroup.h"
#include "platform/ui/TMNavegador.h"
#include "platform/ui/TMNotas.h"
#include "platform/ui/TMSDBQbe.h"
#include "platform/ui/TMorvikDBgrid.h"
#include "platform/ui/TfrmFormaMaestro.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

using namespace ui;

namespace {

// A derived form as the module writes one: it records what the frame calls.
class FormaPrueba : public TfrmFormaMaestro {
public:
    QStringList reports;
    QList<int> tagsSeenAfterBase;
    void ReporteClick(QObject* sender) override { reports << sender->objectName(); }
    void cmbEmpresaChange(QObject* sender) override {
        TfrmFormaMaestro::cmbEmpresaChange(sender);
        tagsSeenAfterBase << morvik::Application::Tag();
    }
};

// Session globals are process-wide: each test starts from blank ones.
struct SessionReset {
    SessionReset() { Clear(); }
    ~SessionReset() { Clear(); }
    static void Clear() {
        gStParSrv.clear();
        gStParUsu.clear();
        gStParPas.clear();
        gStParEmp.clear();
        gStCodiUsua.clear();
        morvik::Application::SetTag(0);
    }
};

// The audit columns on top of the small table.
struct ConAuditoria : Plantillas {
    ConAuditoria() : Plantillas(0) {
        ds.Close();
        ds.AddField(QStringLiteral("ACT_USUA"), wire::FieldType::ftString, 8);
        ds.AddField(QStringLiteral("ACT_HORA"), wire::FieldType::ftDateTime);
        ds.AddField(QStringLiteral("ACT_ESTA"), wire::FieldType::ftFixedChar, 1);
        ds.CreateDataSet();
        const char* names[] = {"Certificado laboral", "Contrato a término fijo", "Carta de terminación",
                               "Memorando", "Acta de entrega"};
        for (int i = 0; i < 5; ++i) {
            ds.Append();
            ds.FieldByName(QStringLiteral("COD_PPLA")).SetAsInteger(i + 1);
            ds.FieldByName(QStringLiteral("NOM_PPLA")).SetAsString(QString::fromUtf8(names[i]));
            ds.FieldByName(QStringLiteral("MAN_FLWT"))
                .SetAsString(i % 2 ? QStringLiteral("S") : QStringLiteral("N"));
            ds.FieldByName(QStringLiteral("ACT_USUA")).SetAsString(QStringLiteral("ADMIN%1").arg(i));
            ds.FieldByName(QStringLiteral("ACT_HORA"))
                .SetAsDateTime(QDateTime(QDate(2026, 3, 10 + i), QTime(9, 30)));
            ds.FieldByName(QStringLiteral("ACT_ESTA"))
                .SetAsString(i % 2 ? QStringLiteral("M") : QStringLiteral("A"));
            ds.Post();
        }
        ds.First();
    }
};

TEST(Frame, PrintButtonsAndMenuCommandsRunTheReportHandler) {
    FormaPrueba f;
    f.spbReporte->click();
    f.spbPreview->click();
    f.Imprimir3->trigger();
    f.PrepararPgina1->trigger();
    f.Imprimir1->trigger();
    EXPECT_EQ(f.reports,
              QStringList({"spbReporte", "spbPreview", "Imprimir3", "PrepararPgina1", "Imprimir1"}));
    EXPECT_EQ(f.Archivo1->actions().size(), 3);
}

TEST(Frame, ResizesAsTheHostAsks) {
    TfrmFormaMaestro f;
    EXPECT_EQ(f.size(), QSize(966, 758));
    f.CambiarTamano(1024, 700);
    EXPECT_EQ(f.size(), QSize(1024, 700));
    f.CambiarAltura(640);
    EXPECT_EQ(f.size(), QSize(1024, 640));
}

// In a window too narrow for the tools' captions the tools with a picture show it alone, and the
// row asks for less; given the room again they show their captions.
TEST(Frame, ANarrowWindowShowsTheToolsPicturesAlone) {
    QWidget area; // as the host holds it, the form takes any width it is given
    auto* f = new TfrmFormaMaestro(&area);
    area.show();
    const QList<QToolButton*> conImagen{f->spbReporte, f->spbPreview, f->NotasMorvik, f->DBQbe1};
    QList<int> anchos; // what the row asks for
    for (const int ancho : {1600, 760, 1600}) {
        area.resize(ancho, 700);
        f->resize(ancho, 700);
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
        const bool textos = ancho == 1600;
        for (QToolButton* b : conImagen)
            EXPECT_EQ(b->toolButtonStyle(), textos ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly)
                << ancho << " " << b->objectName().toStdString();
        anchos << f->PnlHerramientas->sizeHint().width();
    }
    EXPECT_LT(anchos[1], anchos[0] - 200);
    EXPECT_EQ(anchos[2], anchos[0]);
}

TEST(Frame, AuditAndStatusPanelsFollowTheCurrentRow) {
    SessionReset session;
    ConAuditoria t;
    TfrmFormaMaestro f;
    f.dtsFrm.SetDataSet(&t.ds);
    EXPECT_EQ(f.DBEUsuario->text(), "ADMIN0");
    EXPECT_EQ(f.DBEHora->text(), "10/03/2026 09:30:00");
    EXPECT_EQ(f.dbrgAuditor->ItemIndex(), 0);
    EXPECT_EQ(f.LblRegistro->text(), "Registro 1 de 5");
    EXPECT_EQ(f.LblEstado->text(), "Consultando");
    t.ds.Next();
    EXPECT_EQ(f.DBEUsuario->text(), "ADMIN1");
    EXPECT_EQ(f.dbrgAuditor->ItemIndex(), 1);
    EXPECT_EQ(f.LblRegistro->text(), "Registro 2 de 5");
    t.ds.Edit();
    EXPECT_EQ(f.LblEstado->text(), "Modificando");
    EXPECT_TRUE(f.DBEUsuario->isReadOnly());
    t.ds.Cancel();
    t.ds.Append();
    EXPECT_EQ(f.LblEstado->text(), "Insertando");
    EXPECT_EQ(f.DBGFrm->model()->rowCount(), 6);
    t.ds.Cancel();

    f.setWindowTitle(QStringLiteral("GESTIÓN GENERAL - Parametrización Plantillas Dinámicas"));
    EXPECT_EQ(f.LblTitulo->text(), "Parametrización Plantillas Dinámicas");
    EXPECT_EQ(f.LblSubtitulo->text(), "GESTIÓN GENERAL");
}

// The frame with a few rows and a detail, as a picture to look at (UI_FRAME_PNG=path).
TEST(Frame, RendersWithRows) {
    SessionReset session;
    gStCodiUsua = QStringLiteral("ADMIN");
    ConAuditoria t;
    TfrmFormaMaestro f;
    f.setWindowTitle(QStringLiteral("GESTIÓN GENERAL - Parametrización Plantillas Dinámicas"));
    f.cmbEmpresa->addItem(QStringLiteral("1 - Morvik Demostración S.A."), 1);
    f.dtsFrm.SetDataSet(&t.ds);
    f.DBGFrm->AddColumn(QStringLiteral("COD_PPLA"), QStringLiteral("Código"), 80);
    f.DBGFrm->AddColumn(QStringLiteral("NOM_PPLA"), QStringLiteral("Nombre"), 350);
    f.DBGFrm->AddColumn(QStringLiteral("MAN_FLWT"), QStringLiteral("Flujo"), 64).SetPickList({"Si", "No"});
    auto* detalle = new TDBEdit(f.ScBFrmContenido);
    detalle->setGeometry(16, 16, 560, 24);
    detalle->SetDataSource(&f.dtsFrm);
    detalle->SetDataField(QStringLiteral("NOM_PPLA"));
    t.ds.SetRecNo(2);
    f.show();
    const QImage shot = f.grab().toImage();
    EXPECT_EQ(shot.size(), f.size() * f.devicePixelRatio());
    if (const QString path = qEnvironmentVariable("UI_FRAME_PNG"); !path.isEmpty()) shot.save(path);
}

// --- against the application server ---------------------------------------------------------

struct ServerFrame : ::testing::Test {
    SessionReset session;
    testsupport::TestServer srv;
    WithDialogs d;
    data::SClientDataSet QryGnPplad{QStringLiteral("QryGnPplad")};
    FormaPrueba f;

    void SetUp() override {
        srv.SetSessionGlobals();
        QryGnPplad.SetProviderName(QStringLiteral("DtsPGnPplad"));
        f.dtsFrm.SetDataSet(&QryGnPplad);
    }
    QList<int> CompaniesOfTheList() {
        QList<int> out;
        for (QryGnPplad.First(); !QryGnPplad.Eof(); QryGnPplad.Next())
            out << QryGnPplad.FieldByName(QStringLiteral("COD_EMPR")).AsInteger();
        QryGnPplad.First();
        return out;
    }
};

struct CompanyCase {
    const char* session;
    int chosen;
};
void PrintTo(const CompanyCase& c, std::ostream* os) {
    *os << '"' << c.session << "\" -> " << c.chosen;
}

class FrameStart : public ServerFrame, public ::testing::WithParamInterface<CompanyCase> {};

TEST_P(FrameStart, ConnectsListsTheCompaniesAndOpensTheList) {
    gStParEmp = QString::fromLatin1(GetParam().session);
    morvik::Application::SetTag(gStParEmp.toInt()); // as the host leaves it
    f.FormCreate();
    EXPECT_TRUE(f.DCOMCnction.Connected());
    EXPECT_FALSE(gStCodiUsua.isEmpty());
    ASSERT_EQ(f.cmbEmpresa->count(), 2);
    EXPECT_EQ(f.CdsGnEmpre.RecordCount(), 2);
    EXPECT_EQ(f.cmbEmpresa->itemText(1), "2 - Comercial Andina Ltda.");
    EXPECT_EQ(f.EmpresaSeleccionada(), GetParam().chosen);
    EXPECT_EQ(morvik::Application::Tag(), GetParam().chosen);
    EXPECT_EQ(f.CdsGnEmpre.FieldByName(QStringLiteral("COD_EMPR")).AsInteger(), GetParam().chosen);
    ASSERT_TRUE(QryGnPplad.Active());
    EXPECT_GT(QryGnPplad.RecordCount(), 0);
    for (int c : CompaniesOfTheList())
        EXPECT_EQ(c, GetParam().chosen);
    EXPECT_EQ(f.DBGFrm->model()->rowCount(), QryGnPplad.RecordCount());
    EXPECT_TRUE(f.tagsSeenAfterBase.isEmpty()); // choosing at start is not a change
}

// The session's company when granted, else the first granted one.
INSTANTIATE_TEST_SUITE_P(Companies, FrameStart,
                         ::testing::Values(CompanyCase{"2", 2}, CompanyCase{"7", 1}, CompanyCase{"", 1}),
                         [](const auto& info) {
                             return std::string("session_") +
                                    (*info.param.session ? info.param.session : "none");
                         });

TEST_F(ServerFrame, CompanyChangeSetsTheTagAndReloadsTheList) {
    gStParEmp = QStringLiteral("1");
    f.FormCreate();
    EXPECT_EQ(QryGnPplad.RecordCount(), 3);
    ASSERT_TRUE(f.SeleccionarEmpresa(2));
    EXPECT_EQ(f.tagsSeenAfterBase, QList<int>({2}));
    EXPECT_EQ(morvik::Application::Tag(), 2);
    EXPECT_EQ(CompaniesOfTheList(), QList<int>({2}));
    EXPECT_FALSE(f.SeleccionarEmpresa(9));
    EXPECT_TRUE(d.dialogs.messages.isEmpty());
}

TEST_F(ServerFrame, RefusedCompanyChangeKeepsTheCompanyInUse) {
    gStParEmp = QStringLiteral("1");
    f.FormCreate();
    QryGnPplad.Edit();
    QryGnPplad.FieldByName(QStringLiteral("NOM_PPLA")).Clear();
    QryGnPplad.FieldByName(QStringLiteral("NOM_PPLA")).SetRequired(true);
    EXPECT_TRUE(f.SeleccionarEmpresa(2)); // asked, "Guardar": the pending row cannot be saved
    ASSERT_EQ(d.dialogs.messages.size(), 2);
    EXPECT_EQ(d.dialogs.messages[0].buttons,
              morvik::Dialogs::Save | morvik::Dialogs::Discard | morvik::Dialogs::Cancel);
    EXPECT_TRUE(d.dialogs.messages[1].text.contains("debe tener un valor"))
        << d.dialogs.messages[1].text.toStdString();
    EXPECT_EQ(morvik::Application::Tag(), 1);
    EXPECT_EQ(f.EmpresaSeleccionada(), 1);
    EXPECT_EQ(QryGnPplad.State(), data::DataSetState::dsEdit);
}

TEST_F(ServerFrame, NotesRoundTripThroughTheServer) {
    f.FormCreate();
    f.NotasMorvik->Forma = QStringLiteral("FrmPrueba");
    f.NotasMorvik->TituloForma = QStringLiteral("Prueba");
    QryGnPplad.SetRecNo(2);
    // Without a key field the provider's key serves, less the company every note row carries.
    const QString key = f.NotasMorvik->ValorClave();
    ASSERT_EQ(key, QryGnPplad.FieldByName(QStringLiteral("COD_PPLA")).AsString());
    f.NotasMorvik->Campo = QStringLiteral("COD_PPLA;NOM_PPLA");
    EXPECT_EQ(f.NotasMorvik->ValorClave(),
              key + ";" + QryGnPplad.FieldByName(QStringLiteral("NOM_PPLA")).AsString());
    f.NotasMorvik->Campo = QStringLiteral("COD_PPLA");

    d.dialogs.onModal = [](const QString&, QObject* dialog) {
        auto* dlg = qobject_cast<TFrmNotas*>(dialog);
        dlg->MNvgdrNotas->BtnClick(TMNavegador::nbInsert);
        dlg->DBMNota->SetText(QStringLiteral("Revisar la cláusula tercera"));
        dlg->MNvgdrNotas->BtnClick(TMNavegador::nbPost);
        if (const QString path = qEnvironmentVariable("UI_NOTES_PNG"); !path.isEmpty())
            dlg->grab().save(path);
        return int(QDialog::Accepted);
    };
    f.NotasMorvik->click();
    EXPECT_EQ(d.dialogs.modalsShown, QStringList({"NotasMorvik"}));
    EXPECT_TRUE(d.dialogs.messages.isEmpty()) << d.dialogs.messages.value(0).text.toStdString();
    EXPECT_EQ(srv.Count("SELECT COUNT(*) FROM GN_NOTAS WHERE NOM_FORM = 'FrmPrueba'"), 1);

    // Read back by another dialog: the note, its author and its time come from the server.
    QString text, author;
    bool timed = false;
    d.dialogs.onModal = [&](const QString&, QObject* dialog) {
        auto* dlg = qobject_cast<TFrmNotas*>(dialog);
        EXPECT_EQ(dlg->CdsNotas.RecordCount(), 1);
        text = dlg->CdsNotas.FieldByName(QStringLiteral("TXT_NOTA")).AsString();
        author = dlg->CdsNotas.FieldByName(QStringLiteral("ACT_USUA")).AsString();
        timed = !dlg->CdsNotas.FieldByName(QStringLiteral("ACT_HORA")).IsNull();
        return int(QDialog::Rejected);
    };
    f.NotasMorvik->Ejecutar();
    EXPECT_EQ(text, "Revisar la cláusula tercera");
    EXPECT_EQ(author, gStCodiUsua);
    EXPECT_TRUE(timed);

    // Another record has notes of its own.
    int others = -1;
    d.dialogs.onModal = [&](const QString&, QObject* dialog) {
        others = qobject_cast<TFrmNotas*>(dialog)->CdsNotas.RecordCount();
        return int(QDialog::Rejected);
    };
    QryGnPplad.First();
    f.NotasMorvik->Ejecutar();
    EXPECT_EQ(others, 0);
}

TEST_F(ServerFrame, EmptyNoteIsRefusedAndNothingStored) {
    f.FormCreate();
    f.NotasMorvik->Forma = QStringLiteral("FrmPrueba");
    d.dialogs.onModal = [](const QString&, QObject* dialog) {
        auto* dlg = qobject_cast<TFrmNotas*>(dialog);
        dlg->MNvgdrNotas->BtnClick(TMNavegador::nbInsert);
        dlg->MNvgdrNotas->BtnClick(TMNavegador::nbPost);
        return int(QDialog::Rejected);
    };
    f.NotasMorvik->click();
    ASSERT_EQ(d.dialogs.messages.size(), 1);
    EXPECT_TRUE(d.dialogs.messages[0].text.contains("texto de la nota"));
    EXPECT_EQ(srv.Count("SELECT COUNT(*) FROM GN_NOTAS"), 0);
}

TEST_F(ServerFrame, UnreachableServerOrNoCompanyRaisesOutOfFormCreate) {
    srv.Stop();
    EXPECT_THROW(f.FormCreate(), morvik::EDatabaseError);
    srv.Start();

    srv.AddUser(QStringLiteral("sinempresa"), QStringLiteral("SINEMP"), QStringLiteral("clave-de-prueba"),
                {});
    gStParUsu = QStringLiteral("sinempresa");
    gStParPas = QStringLiteral("clave-de-prueba");
    FormaPrueba other;
    try {
        other.FormCreate();
        FAIL() << "no company should refuse";
    } catch (const morvik::EMorvikError& e) {
        EXPECT_TRUE(e.Message().contains("no tiene empresas autorizadas"));
    }
}

} // namespace
