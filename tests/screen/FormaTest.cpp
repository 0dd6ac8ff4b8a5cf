// The detail of a template: which options are open for editing as templates, boxes, states
// and companies change.
#include "FormFixture.h"

#include "platform/ui/TDBCheckBox.h"
#include "platform/ui/TDBEdit.h"
#include "platform/ui/TDBImage.h"
#include "platform/ui/TMNavegador.h"
#include "platform/ui/TMorvikDBgrid.h"
#include "platform/ui/TVirtualStringTree.h"
#include "screen/UGnPpladConsulta.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QSplitter>
#include <QTabWidget>

namespace {

// Enabled state of the option boxes and the groups, as "ONLI PAKC INGD EMA DGST FLAD | doc tipo firma notif".
QString Estado(const TFrmGnPplad& f) {
    auto bit = [](const QWidget* w) { return w->isEnabled() ? QLatin1Char('1') : QLatin1Char('0'); };
    auto grupo = [&](const QList<QWidget*>& g) {
        QString s;
        for (const QWidget* w : g)
            s += bit(w);
        return s;
    };
    QString s;
    for (const QWidget* w : {f.DBChckBxMAN_ONLI, f.DBChckBxMAN_PAKC, f.DBChckBxMAN_INGD, f.DBChckBxEMA_NOTI,
                             f.DBChckBxMAN_DGST, f.DBChckBxMAN_FLAD})
        s += bit(w);
    return s + QStringLiteral(" | ") + grupo(f.GrupoDocumento) + QLatin1Char(' ') +
           grupo(f.GrupoTipoDocumento) + QLatin1Char(' ') + grupo(f.GrupoFirma) + QLatin1Char(' ') +
           grupo(f.GrupoNotificacion);
}

// Every bound edit box of the groups shows whether it can be used.
void ExpectColoursFollowEnabled(const TFrmGnPplad& f) {
    for (const auto* g : {&f.GrupoDocumento, &f.GrupoTipoDocumento, &f.GrupoFirma, &f.GrupoNotificacion})
        for (QWidget* w : *g) {
            if (auto* e = qobject_cast<ui::TDBEdit*>(w)) {
                EXPECT_EQ(e->Color(), e->isEnabled() ? ui::clWindow() : ui::clBtnFace())
                    << e->objectName().toStdString();
            }
        }
}

bool Visible(const QTabWidget* pages, const QWidget* tab) {
    return TFrmGnPplad::TabVisible(pages, tab);
}

} // namespace

// Template 1 keeps signature and interface ticked although it has no workflow.
struct FormaOpciones : FormTest {
    void Preparar() override {
        srv->Exec("UPDATE GN_PPLAD SET MAN_DGST = 'S', MAN_INGD = 'S' WHERE COD_EMPR = 1 AND COD_PPLA = 1");
    }
};

TEST_F(FormaOpciones, TheWorkflowRuleFollowsTheCurrentTemplate) {
    struct Caso {
        int plantilla;
        const char* estado;
    };
    // Without workflow the six boxes, the document and the notification groups close; the signature
    // and document type groups follow their own boxes whatever the workflow.
    const Caso casos[] = {
        {1, "000000 | 000 111 11111 00"},
        {2, "111111 | 111 111 11111 11"},
        {3, "111111 | 111 000 00000 11"},
        {1, "000000 | 000 111 11111 00"},
    };
    const bool grafo = f->DBImageGRA_DGST->isEnabled();
    for (const Caso& c : casos) {
        IrA(c.plantilla);
        EXPECT_EQ(Estado(*f), QString::fromLatin1(c.estado)) << "template " << c.plantilla;
        ExpectColoursFollowEnabled(*f);
    }
    EXPECT_EQ(f->DBImageGRA_DGST->isEnabled(), grafo); // the rule leaves the image alone

    // A change of one field is not a change of template.
    IrA(2);
    Pplad().Edit();
    F("MAN_FLWT").SetAsString(QStringLiteral("N"));
    EXPECT_EQ(Estado(*f), "111111 | 111 111 11111 11");
    Pplad().Cancel();

    // Unticking the workflow applies the rule at once.
    f->DBChckBxMAN_FLWT->click();
    EXPECT_EQ(F("MAN_FLWT").AsString(), "N");
    EXPECT_EQ(Estado(*f), "000000 | 000 111 11111 00");
    ExpectColoursFollowEnabled(*f);
    f->DBChckBxMAN_FLWT->click();
    EXPECT_EQ(Estado(*f), "111111 | 111 111 11111 11");
}

TEST_F(FormaOpciones, EachOptionBoxSwitchesItsOwnGroup) {
    IrA(2); // workflow, signature, interface and notifications ticked
    struct Caso {
        ui::TDBCheckBox* caja;
        const QList<QWidget*>* grupo;
    };
    const Caso casos[] = {
        {f->DBChckBxMAN_PAKC, &f->GrupoDocumento},    {f->DBChckBxMAN_INGD, &f->GrupoTipoDocumento},
        {f->DBChckBxEMA_NOTI, &f->GrupoNotificacion}, {f->DBChckBxMAN_DGST, &f->GrupoFirma},
        {f->DBChckBxMAN_GRAF, &f->GrupoGrafo},
    };
    for (const Caso& c : casos) {
        const QString name = c.caja->objectName();
        c.caja->setEnabled(true);
        for (int vez = 0; vez < 2; ++vez) {
            c.caja->click();
            for (QWidget* w : *c.grupo)
                EXPECT_EQ(w->isEnabled(), c.caja->isChecked())
                    << name.toStdString() << " " << w->objectName().toStdString();
        }
    }
    ExpectColoursFollowEnabled(*f);
    EXPECT_EQ(Pplad().State(), data::DataSetState::dsEdit);
}

TEST_F(FormTest, TheCodeCanBeTypedOnlyWhileInserting) {
    const QColor gris = ui::ColorFromNumber(15329769);
    const int col = TFrmGnPplad::NumeroColumna(*f->DBGFrm, QStringLiteral("COD_PPLA"));
    ASSERT_GE(col, 0);
    auto expectWritable = [&](bool writable) {
        EXPECT_EQ(f->DBEdtCodPpla->isReadOnly(), !writable);
        EXPECT_EQ(f->DBEdtCodPpla->Color(), writable ? ui::clWindow() : gris);
        EXPECT_EQ(f->DBGFrm->Columns(col).ReadOnly(), !writable);
        EXPECT_EQ(f->DBGFrm->Columns(col).Color(), writable ? ui::clInfoBk() : gris);
    };
    expectWritable(false);
    Pplad().Edit();
    expectWritable(false);
    Pplad().Cancel();

    Pplad().Append();
    expectWritable(true);
    Pplad().Cancel();
    expectWritable(false);

    Pplad().Append();
    F("COD_PPLA").SetAsInteger(9);
    F("NOM_PPLA").SetAsString(QStringLiteral("Constancia de vacaciones"));
    Pplad().Post();
    expectWritable(false);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 9"), 1);
}

// The page belongs to the template shown: a template without an approval flow never shows the
// page of the one before it.
TEST_F(FormTest, TheApprovalPageFollowsTheCurrentTemplateAndItsBox) {
    QTabWidget* pages = f->PageControl1;
    auto* grid = f->DBGridEtapas;
    // Template 1 has no approval flow: no page, no stages.
    EXPECT_FALSE(Visible(pages, f->TbShtFlujoAprobacion));
    EXPECT_EQ(grid->model()->rowCount(), 0);

    IrA(2);
    EXPECT_TRUE(Visible(pages, f->TbShtFlujoAprobacion));
    EXPECT_EQ(grid->model()->rowCount(), 2);
    EXPECT_EQ(grid->CellText(0, 1), "Revisión jefe inmediato");
    f->DBChckBxMAN_FLAD->click(); // S -> N
    EXPECT_FALSE(Visible(pages, f->TbShtFlujoAprobacion));
    f->DBChckBxMAN_FLAD->click(); // N -> S
    EXPECT_TRUE(Visible(pages, f->TbShtFlujoAprobacion));
    f->DBChckBxMAN_FLAD->click();
    Pplad().Cancel(); // the stored "S" again
    EXPECT_TRUE(Visible(pages, f->TbShtFlujoAprobacion));

    IrA(1);
    EXPECT_FALSE(Visible(pages, f->TbShtFlujoAprobacion));
    EXPECT_EQ(grid->model()->rowCount(), 0);
    f->MNvgdrFrm->BtnClick(ui::TMNavegador::nbInsert);
    EXPECT_FALSE(Visible(pages, f->TbShtFlujoAprobacion));
    f->MNvgdrFrm->BtnClick(ui::TMNavegador::nbCancel);
}

// On the stage page, a template without it shows the first page, not the one beside it; back on
// a template with it, the stage page is in sight again, unless the user went to another page.
TEST_F(FormTest, LeavingTheStagePageForATemplateWithoutItShowsTheFirstPage) {
    QTabWidget* pages = f->PageControl1;
    IrA(2);
    pages->setCurrentWidget(f->TbShtFlujoAprobacion);
    IrA(1);
    EXPECT_EQ(pages->currentWidget(), f->TbShtTextosCorreo);
    IrA(2);
    EXPECT_EQ(pages->currentWidget(), f->TbShtFlujoAprobacion);
    IrA(1);
    pages->setCurrentWidget(f->TbShtGrafo);
    IrA(2);
    EXPECT_EQ(pages->currentWidget(), f->TbShtGrafo);
}

// A new template takes its place by code in the list, wherever it was typed in.
TEST_F(FormTest, ANewTemplateTakesItsPlaceByCode) {
    auto codigos = [this] {
        QList<int> c;
        for (int i = 0; i < Pplad().RecordCount(); ++i)
            c << Pplad().ValueAt(i, F("COD_PPLA")).toInt();
        return c;
    };
    const struct {
        int desde, codigo;
        QList<int> lista;
    } casos[] = {{1, 9, {1, 2, 3, 9}}, {3, 0, {0, 1, 2, 3, 9}}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.codigo);
        IrA(c.desde);
        f->MNvgdrFrm->BtnClick(ui::TMNavegador::nbInsert);
        F("COD_PPLA").SetAsInteger(c.codigo);
        F("NOM_PPLA").SetAsString(QStringLiteral("Constancia %1").arg(c.codigo));
        f->MNvgdrFrm->BtnClick(ui::TMNavegador::nbPost);
        ASSERT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.value(0).text.toStdString();
        EXPECT_EQ(codigos(), c.lista);
        EXPECT_EQ(F("COD_PPLA").AsInteger(), c.codigo);
        EXPECT_EQ(f->DBGFrm->currentIndex().row(), c.lista.indexOf(c.codigo));
    }
}

// The image's load button follows the current template's "Usar Grafo/Firma".
TEST_F(FormTest, TheImageButtonFollowsTheCurrentTemplate) {
    IrA(2); // with its box ticked
    EXPECT_TRUE(f->SpdBttnLoadGrafo->isEnabled());
    IrA(3);
    EXPECT_FALSE(f->SpdBttnLoadGrafo->isEnabled());
    IrA(2);
    EXPECT_TRUE(f->SpdBttnLoadGrafo->isEnabled());
    f->DBChckBxMAN_GRAF->click();
    EXPECT_FALSE(f->SpdBttnLoadGrafo->isEnabled());
    Pplad().Cancel();
    EXPECT_TRUE(f->SpdBttnLoadGrafo->isEnabled());
    IrA(1);
    EXPECT_FALSE(f->SpdBttnLoadGrafo->isEnabled());
}

// Company 2's only template uses a query design.
struct FormaDosEmpresas : FormTest {
    void Preparar() override { srv->Exec("UPDATE GN_PPLAD SET USA_DQBE = 'S' WHERE COD_EMPR = 2"); }
};

TEST_F(FormaDosEmpresas, ACompanyChangeHidesTheQueryTab) {
    QTabWidget* pages = f->PageControl2;
    EXPECT_FALSE(Visible(pages, f->TbsSQLQbe));
    IrA(3);
    EXPECT_TRUE(Visible(pages, f->TbsSQLQbe));
    IrA(1);
    EXPECT_FALSE(Visible(pages, f->TbsSQLQbe));
    IrA(3);

    ASSERT_TRUE(f->SeleccionarEmpresa(2));
    ASSERT_EQ(F("USA_DQBE").AsString(), "S");
    EXPECT_FALSE(Visible(pages, f->TbsSQLQbe));
    // The report header follows the company.
    EXPECT_EQ(DtmGnPplad->QryGnEmpre.FieldByName(QStringLiteral("COD_EMPR")).AsInteger(), 2);
    EXPECT_TRUE(dialogs.messages.isEmpty());

    ASSERT_TRUE(f->SeleccionarEmpresa(1));
    EXPECT_FALSE(Visible(pages, f->TbsSQLQbe));
    IrA(3);
    EXPECT_TRUE(Visible(pages, f->TbsSQLQbe));
}

TEST_F(FormTest, AnotherTemplateResetsTheQueryDesignTab) {
    TFraDisenoConsulta* diseno = f->FraDisenoConsulta;
    ASSERT_NE(diseno, nullptr);
    IrA(3);
    diseno->PgCDatos->setCurrentWidget(diseno->SQL);
    diseno->SetMsDBQbeSQLEnabled(true);
    IrA(1);
    IrA(3);
    EXPECT_EQ(diseno->PgCDatos->currentWidget(), diseno->Campos);
    EXPECT_FALSE(diseno->MsDBQbeSQLEnabled());
    EXPECT_GT(diseno->VstGnRelac->RootNodeCount(), 0); // the catalogue was loaded at creation
}

// Company 2 has no templates.
struct FormaEmpresaVacia : FormTest {
    void Preparar() override { srv->Exec("DELETE FROM GN_PPLAD WHERE COD_EMPR = 2"); }
};

TEST_F(FormaEmpresaVacia, AnEmptyListKeepsTheGroupsAsTheyWere) {
    IrA(2);
    const QString abierto = Estado(*f);
    ASSERT_EQ(abierto, "111111 | 111 111 11111 11");
    ASSERT_TRUE(f->SeleccionarEmpresa(2));
    ASSERT_TRUE(Pplad().IsEmpty());
    EXPECT_EQ(Estado(*f), abierto);
    ASSERT_TRUE(f->SeleccionarEmpresa(1)); // template 1 again: no workflow
    EXPECT_EQ(Estado(*f), "000000 | 000 000 00000 00");
}

// Every page of the detail, as pictures to look at (SCREEN_PNG_DIR=folder); no control of the
// detail reaches beyond its parent.
TEST_F(FormTest, EveryPageFitsItsControls) {
    IrA(2);
    f->DBChckBxMAN_FLAD->click();
    f->DBChckBxMAN_FLAD->click(); // shows "Flujo Documentos"
    Pplad().Cancel();
    f->SetTbsSQLQbeVisible(true);
    f->resize(966, 940); // tall enough to show the whole detail
    f->PnlPrincipal->setSizes({120, 560});
    f->show();
    const QString dir = qEnvironmentVariable("SCREEN_PNG_DIR");
    struct Pagina {
        const char* name;
        QTabWidget* pages;
        QWidget* page;
    };
    const Pagina paginas[] = {
        {"textos", f->PageControl1, f->TbShtTextosCorreo},
        {"grafo", f->PageControl1, f->TbShtGrafo},
        {"etapas", f->PageControl1, f->TbShtFlujoAprobacion},
        {"consulta", f->PageControl2, f->TbsSQLQbe},
    };
    for (const Pagina& p : paginas) {
        if (p.pages == f->PageControl1) f->PageControl2->setCurrentWidget(f->TbsFlujoTareas);
        p.pages->setCurrentWidget(p.page);
        QApplication::processEvents();
        // Our own controls carry names; the widgets' inner parts do not.
        for (QWidget* w : f->GrbDetalle->findChildren<QWidget*>()) {
            QWidget* parent = w->parentWidget();
            if (!w->isVisible() || w->objectName().isEmpty() || w->objectName().startsWith("qt_") ||
                parent->objectName().isEmpty() || parent->objectName().startsWith("qt_"))
                continue;
            EXPECT_TRUE(parent->rect().contains(w->geometry()))
                << w->objectName().toStdString() << " in " << parent->objectName().toStdString();
        }
        if (!dir.isEmpty()) f->grab().save(dir + QStringLiteral("/%1.png").arg(QString::fromLatin1(p.name)));
    }
}
