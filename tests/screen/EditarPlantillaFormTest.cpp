// "Editar Plantilla" on the form: the button opens the designer over the form on the current
// template, and the refusal for an unprepared query design shows its tab.
#include "FormFixture.h"

#include "platform/report/MemoView.h"
#include "platform/report/designer/Designer.h"
#include "screen/UGnPpladConsulta.h"

#include <QGroupBox>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

using FormaEditarPlantilla = FormTest;

TEST_F(FormaEditarPlantilla, ButtonOpensTheDesignerOverTheFormAndKeepsTheLayoutInTheRow) {
    ASSERT_NE(f->SpdBtnEdtRepo, nullptr);
    EXPECT_EQ(f->SpdBtnEdtRepo->text(), "Editar Plantilla");
    EXPECT_EQ(f->SpdBtnEdtRepo->parentWidget(), static_cast<QWidget*>(f->GrbDetalle));
    IrA(1);
    QWidget* parent = nullptr;
    dialogs.onModal = [&](const QString&, QObject* dialog) {
        auto* d = qobject_cast<report::designer::TfrxDesigner*>(dialog);
        if (!d) throw std::logic_error("no designer");
        parent = d->parentWidget();
        auto* band = dynamic_cast<report::Band*>(d->EditedReport().FindObject(QStringLiteral("MasterData1")));
        if (!band) throw std::logic_error("no master band");
        band->Add<report::MemoView>(QStringLiteral("MemoDesdeLaForma")).Text = QStringLiteral("[gStCodUsua]");
        return 0;
    };
    QTest::mouseClick(f->SpdBtnEdtRepo, Qt::LeftButton);
    EXPECT_EQ(dialogs.modalsShown, QStringList{"frxDesigner"});
    EXPECT_EQ(parent, static_cast<QWidget*>(f));
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_EQ(Pplad().State(), data::DataSetState::dsEdit);
    EXPECT_TRUE(F("PLA_PPLA").AsBytes().contains("MemoDesdeLaForma"));
    Pplad().Post();
    EXPECT_TRUE(Scalar("SELECT PLA_PPLA FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 1")
                    .toByteArray()
                    .contains("MemoDesdeLaForma"));
}

TEST_F(FormaEditarPlantilla, UnpreparedQueryDesignShowsItsTabAndTheMessage) {
    IrA(3);
    f->PageControl2->setCurrentWidget(f->TbsFlujoTareas);
    QTest::mouseClick(f->SpdBtnEdtRepo, Qt::LeftButton);
    EXPECT_TRUE(dialogs.modalsShown.isEmpty());
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0].text, templates::TDtmGnPplad::kMsjConsultaNoPreparada);
    EXPECT_EQ(f->PageControl2->currentWidget(), f->TbsSQLQbe);
    EXPECT_EQ(Pplad().State(), data::DataSetState::dsBrowse);
}

// Right after "Generar SQL" the query is prepared: the designer opens at once.
TEST_F(FormaEditarPlantilla, RightAfterComposingTheDesignerOpens) {
    IrA(3);
    f->PageControl2->setCurrentWidget(f->TbsSQLQbe);
    f->FraDisenoConsulta->BitBtnGenerarSQLClick(f->FraDisenoConsulta->BitBtnGenerarSQL);
    ASSERT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.value(0).text.toStdString();
    QTest::mouseClick(f->SpdBtnEdtRepo, Qt::LeftButton);
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.value(0).text.toStdString();
    EXPECT_EQ(dialogs.modalsShown, QStringList{"frxDesigner"});
    if (Pplad().IsEditing()) Pplad().Cancel();
}

// Opening the designer and closing it without a change leaves the template as it was.
TEST_F(FormaEditarPlantilla, ClosingTheDesignerUnchangedLeavesTheTemplateUnmodified) {
    for (int plantilla : {1, 2}) {
        SCOPED_TRACE(plantilla);
        IrA(plantilla);
        dialogs.onModal = [](const QString&, QObject*) { return 0; };
        QTest::mouseClick(f->SpdBtnEdtRepo, Qt::LeftButton);
        EXPECT_EQ(dialogs.modalsShown.value(0), "frxDesigner");
        EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.value(0).text.toStdString();
        EXPECT_EQ(Pplad().State(), data::DataSetState::dsBrowse);
        EXPECT_NE(f->LblEstado->text(), "Modificando");
        dialogs.modalsShown.clear();
    }
}
