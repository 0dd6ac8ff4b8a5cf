// The screen from the keyboard alone: the navigators' keys, the focus after "+", the tags box,
// the list of values.
#include "FormFixture.h"

#include "platform/ui/TDBEdit.h"
#include "platform/ui/TDBMemo.h"
#include "platform/ui/TMNavegador.h"
#include "platform/ui/TMPField.h"
#include "platform/ui/TMorvikDBgrid.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

class Teclado : public FormTest {
public:
    void Mostrar() {
        f->show();
        f->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(f));
    }
    QWidget* Foco() const { return QApplication::focusWidget(); }
};

TEST_F(Teclado, TheNavigatorKeysActOnTheListAndTheFocusGoesToTheFirstField) {
    Mostrar();
    f->DBGFrm->setFocus();
    QTest::keyClick(f->DBGFrm, Qt::Key_Insert);
    EXPECT_EQ(Pplad().State(), data::DataSetState::dsInsert);
    EXPECT_EQ(Foco(), f->DBEdtCodPpla);
    EXPECT_EQ(f->LblRegistro->text(), "Registro 1 de 4"); // the new row counts
    QTest::keyClick(Foco(), Qt::Key_Escape);
    EXPECT_EQ(Pplad().State(), data::DataSetState::dsBrowse);

    // Typed and posted with Ctrl+Enter.
    IrA(1);
    f->DBENOM_PPLA->setFocus();
    Pplad().Edit();
    f->DBENOM_PPLA->selectAll();
    QTest::keyClicks(f->DBENOM_PPLA, "Certificado");
    QTest::keyClick(f->DBENOM_PPLA, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.value(0).text.toStdString();
    EXPECT_EQ(Pplad().State(), data::DataSetState::dsBrowse);
    EXPECT_EQ(srv->Scalar("SELECT NOM_PPLA FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 1").toString(),
              "Certificado");

    // F5 reads the list again.
    log->requests.clear();
    QTest::keyClick(f->DBGFrm, Qt::Key_F5);
    EXPECT_TRUE(log->requests.contains("open DtsPGnPplad"));
    // The tooltips say the keys.
    EXPECT_EQ(f->MNvgdrFrm->Button(ui::TMNavegador::nbPost)->toolTip(), "Grabar cambios (Ctrl+Intro)");
}

TEST_F(Teclado, InsideTheStagePageTheKeysAreTheStagesOwn) {
    IrA(2);
    Mostrar();
    f->PageControl2->setCurrentWidget(f->TbsFlujoTareas);
    f->PageControl1->setCurrentWidget(f->TbShtFlujoAprobacion);
    ASSERT_TRUE(f->TbShtFlujoAprobacion->isVisible());
    f->DBGridEtapas->setFocus();
    QTest::keyClick(f->DBGridEtapas, Qt::Key_Insert);
    EXPECT_EQ(DtmGnPplad->SClntGnDfadc.State(), data::DataSetState::dsInsert);
    EXPECT_EQ(Pplad().State(), data::DataSetState::dsBrowse);
    EXPECT_EQ(Foco(), f->DBGridEtapas);
    QTest::keyClick(f->DBGridEtapas, Qt::Key_Escape);
    EXPECT_EQ(DtmGnPplad->SClntGnDfadc.State(), data::DataSetState::dsBrowse);
    EXPECT_EQ(DtmGnPplad->SClntGnDfadc.RecordCount(), 2);
}

TEST_F(Teclado, ArrowsThroughTheTagsInsertNothing) {
    IrA(2);
    Mostrar();
    f->PageControl2->setCurrentWidget(f->TbsFlujoTareas);
    f->PageControl1->setCurrentWidget(f->TbShtTextosCorreo);
    Pplad().Edit();
    const QString antes = f->DBMemoTXT_NOTI->toPlainText();
    f->CbxTags->setFocus();
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(f->CbxTags, Qt::Key_Down);
    f->CbxTags->hidePopup();
    EXPECT_EQ(f->DBMemoTXT_NOTI->toPlainText(), antes);
    Pplad().Cancel();
}

TEST_F(Teclado, TheListOfValuesStartsInTheSearchAndEnterTakesTheRow) {
    IrA(3);
    Pplad().Edit();
    QWidget* foco = nullptr;
    dialogs.onModal = [&](const QString&, QObject* o) {
        auto* c = static_cast<TCaptura*>(o);
        c->show();
        EXPECT_TRUE(QTest::qWaitForWindowActive(c));
        foco = QApplication::focusWidget();
        QTest::keyClicks(c->edtBusqueda, "2");
        QTest::keyClick(c->edtBusqueda, Qt::Key_Return);
        return c->result();
    };
    f->MPFieldRMT_TIPO->Click();
    EXPECT_EQ(foco, Captura->edtBusqueda);
    EXPECT_EQ(F("COD_TIPO").AsInteger(), 2);
    EXPECT_EQ(F("DtfNmbTipo").AsString(), "Certificado laboral");
    Pplad().Cancel();
}
