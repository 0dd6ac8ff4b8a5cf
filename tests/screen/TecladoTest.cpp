// The screen from the keyboard alone: the navigators' keys, the focus after "+", the tags box,
// the list of values.
#include "FormFixture.h"

#include "platform/ui/Accesibilidad.h"
#include "platform/ui/TDBCheckBox.h"
#include "platform/ui/TDBEdit.h"
#include "platform/ui/TDBMemo.h"
#include "platform/ui/TMNavegador.h"
#include "platform/ui/TMPField.h"
#include "platform/ui/TMorvikDBgrid.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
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

    // F2 edits the current template, in its first box that takes typing (the code is read-only).
    IrA(2);
    f->DBGFrm->setFocus();
    QTest::keyClick(f->DBGFrm, Qt::Key_F2);
    EXPECT_EQ(Pplad().State(), data::DataSetState::dsEdit);
    EXPECT_EQ(F("COD_PPLA").AsInteger(), 2);
    EXPECT_EQ(Foco(), f->DBENOM_PPLA);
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
    EXPECT_EQ(f->MNvgdrFrm->Button(ui::TMNavegador::nbEdit)->toolTip(), "Modificar registro (F2)");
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
    EXPECT_EQ(f->DBGridEtapas->currentIndex().row(), 2); // after the stages, not above the first
    // The company box answers Alt+E through its label.
    EXPECT_EQ(QKeySequence::mnemonic(f->LblEmpresa->text()), QKeySequence(Qt::ALT | Qt::Key_E));
    EXPECT_EQ(f->LblEmpresa->buddy(), f->cmbEmpresa);
    QTest::keyClick(f->DBGridEtapas, Qt::Key_Escape);
    EXPECT_EQ(DtmGnPplad->SClntGnDfadc.State(), data::DataSetState::dsBrowse);
    EXPECT_EQ(DtmGnPplad->SClntGnDfadc.RecordCount(), 2);
    // F2 edits the stage in its current cell, as in any grid.
    QTest::keyClick(f->DBGridEtapas, Qt::Key_F2);
    EXPECT_EQ(DtmGnPplad->SClntGnDfadc.State(), data::DataSetState::dsEdit);
    EXPECT_EQ(Pplad().State(), data::DataSetState::dsBrowse);
    ASSERT_TRUE(Foco());
    EXPECT_TRUE(f->DBGridEtapas->isAncestorOf(Foco())) << Foco()->metaObject()->className();
    // Esc closes the cell; a second one cancels the stage's edit.
    QTest::keyClick(Foco(), Qt::Key_Escape);
    EXPECT_EQ(Foco(), f->DBGridEtapas);
    QTest::keyClick(Foco(), Qt::Key_Escape);
    EXPECT_EQ(DtmGnPplad->SClntGnDfadc.State(), data::DataSetState::dsBrowse);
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

// Assistive tools and scripted checks: every control is found by a name, and a change made
// through the accessibility interface reaches the record as a typed one does.
TEST_F(Teclado, EveryControlHasANameAndAccessibleChangesReachTheRecord) {
    IrA(2);
    Mostrar();
    QStringList sinNombre;
    const QList<QTabWidget*> tabs = {f->PageControl2, f->PageControl1};
    f->SetTbsSQLQbeVisible(true);
    for (QTabWidget* t : tabs)
        for (int i = 0; i < t->count(); ++i) {
            t->setCurrentIndex(i);
            QApplication::processEvents();
            ui::NombrarControles(f);
        }
    for (QWidget* w : f->findChildren<QWidget*>()) {
        if (w->objectName().isEmpty() || !w->focusPolicy()) continue;
        if (!qobject_cast<QLineEdit*>(w) && !qobject_cast<QAbstractButton*>(w) &&
            !qobject_cast<QComboBox*>(w) && !qobject_cast<QTextEdit*>(w) &&
            !qobject_cast<QAbstractItemView*>(w))
            continue;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        if (!a || a->text(QAccessible::Name).trimmed().isEmpty()) sinNombre << w->objectName();
    }
    EXPECT_TRUE(sinNombre.isEmpty()) << sinNombre.join(", ").toStdString();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(f->DBENOM_PPLA)->text(QAccessible::Name), "Nombre");
    // Told apart by ear: each list of values by its field, the texts by what they hold.
    auto nombreDe = [](QObject* o) {
        return QAccessible::queryAccessibleInterface(o)->text(QAccessible::Name);
    };
    EXPECT_EQ(nombreDe(f->MPFieldRMT_TIPO), "Lista de valores de Tipo Documental");
    EXPECT_EQ(nombreDe(f->MPFieldCOD_DOCU), "Lista de valores de Documento Asociado");
    EXPECT_EQ(nombreDe(f->MPFieldCOD_GENE), "Lista de valores de Responsable Firma");
    EXPECT_EQ(nombreDe(f->MPFieldCOD_RTFA), "Lista de valores de Responsable de la etapa");
    EXPECT_EQ(nombreDe(f->CbxTags), "Tags");
    EXPECT_EQ(nombreDe(f->DBMemoTXT_NOTI), "Texto de la notificación");
    EXPECT_EQ(nombreDe(Captura->DBGrid1), "Valores para elegir");

    // A text set through the interface is in the record and saved with it.
    QAccessibleInterface* nombre = QAccessible::queryAccessibleInterface(f->DBENOM_PPLA);
    nombre->setText(QAccessible::Value, QStringLiteral("Contrato por obra"));
    EXPECT_EQ(Pplad().State(), data::DataSetState::dsEdit);
    f->MNvgdrFrm->BtnClick(ui::TMNavegador::nbPost);
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.value(0).text.toStdString();
    EXPECT_EQ(srv->Scalar("SELECT NOM_PPLA FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 2").toString(),
              "Contrato por obra");

    // A toggle runs the box's click rules: unticking the workflow disables its options.
    ASSERT_TRUE(f->DBChckBxMAN_ONLI->isEnabled());
    QAccessibleInterface* flujo = QAccessible::queryAccessibleInterface(f->DBChckBxMAN_FLWT);
    ASSERT_TRUE(flujo->actionInterface());
    flujo->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(F("MAN_FLWT").AsString(), "N");
    EXPECT_FALSE(f->DBChckBxMAN_FLWT->isChecked());
    EXPECT_FALSE(f->DBChckBxMAN_ONLI->isEnabled());
    Pplad().Cancel();
}

TEST_F(Teclado, TheDetailScrollsToTheControlTheKeyboardReaches) {
    IrA(2);
    f->resize(966, 600);
    Mostrar();
    QApplication::processEvents();
    ASSERT_GT(f->ScBFrm->verticalScrollBar()->maximum(), 0);
    f->DBEKEY_FLDS->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_GT(f->ScBFrm->verticalScrollBar()->value(), 0);
    const int abajo =
        f->DBEKEY_FLDS->mapTo(f->ScBFrm->viewport(), QPoint(0, f->DBEKEY_FLDS->height() - 1)).y();
    EXPECT_GT(abajo, 0);
    EXPECT_LE(abajo, f->ScBFrm->viewport()->height()) << f->ScBFrm->verticalScrollBar()->value();
}

// The template's lookups from the keyboard: F4 in the code or name box opens the list, Ctrl+Intro
// there saves as anywhere else, and the button is the tab stop after the name box.
TEST_F(Teclado, EveryLookupOpensFromItsBoxesAndIsATabStop) {
    IrA(2);
    Mostrar();
    f->PageControl2->setCurrentWidget(f->TbsFlujoTareas);
    Pplad().Edit();
    const struct {
        ui::TMPField* boton;
        ui::TDBEdit* codigo;
        ui::TDBEdit* nombre;
        const char* columna;
        QVariant valor;
        const char* campo;
    } casos[] = {
        {f->MPFieldRMT_TIPO, f->DBECOD_TIPO, f->DBEDtfNmbTipo, "COD_TIPO", 3, "COD_TIPO"},
        {f->MPFieldCOD_DOCU, f->DBECOD_DOCU, f->DBEDtfNmbDocumento, "COD_DOCU", 11, "COD_DOCU"},
        {f->MPFieldCOD_GENE, f->DBECOD_GENE, f->DBEDtfNmbEmpleado, "COD_EMPL", 1004.0, "COD_GENE"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.boton->objectName().toStdString());
        ASSERT_TRUE(c.codigo->isEnabled());
        int abiertas = 0;
        const QString columna = QString::fromLatin1(c.columna);
        const QVariant valor = c.valor;
        dialogs.onModal = [&abiertas, columna, valor](const QString& name, QObject* o) {
            EXPECT_EQ(name, "Captura");
            ++abiertas;
            auto* lista = static_cast<TCaptura*>(o);
            if (!lista->CdsTmp.Locate(columna, valor)) return 0;
            lista->BitBtnAceptar->click();
            return 1;
        };
        for (QWidget* caja : {static_cast<QWidget*>(c.codigo), static_cast<QWidget*>(c.nombre)}) {
            caja->setFocus();
            QTest::keyClick(caja, Qt::Key_F4);
        }
        EXPECT_EQ(abiertas, 2);
        EXPECT_EQ(Pplad().State(), data::DataSetState::dsEdit); // not posted by the same key
        EXPECT_EQ(F(c.campo).Value(), c.valor);

        // Tab from the name box lands on the button; Space presses it.
        c.nombre->setFocus(Qt::TabFocusReason);
        QTest::keyClick(c.nombre, Qt::Key_Tab);
        EXPECT_EQ(Foco(), c.boton);
        QTest::keyClick(c.boton, Qt::Key_Space);
        EXPECT_EQ(abiertas, 3);
        EXPECT_TRUE(c.boton->toolTip().contains("F4")) << c.boton->toolTip().toStdString();
        EXPECT_TRUE(c.codigo->toolTip().contains("F4"));
        EXPECT_FALSE(c.codigo->toolTip().contains("Ctrl+Intro"));
    }
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.value(0).text.toStdString();
    // Ctrl+Intro in a code box saves.
    f->DBECOD_TIPO->setFocus();
    QTest::keyClick(f->DBECOD_TIPO, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(Pplad().State(), data::DataSetState::dsBrowse);
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.value(0).text.toStdString();
    EXPECT_EQ(Scalar("SELECT COD_TIPO FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 2").toInt(), 3);
}

// In the stage grid's "Responsable" cell F4 opens the employees and Ctrl+Intro saves the stage.
TEST_F(Teclado, TheResponsibleCellOpensItsListWithF4AndSavesWithCtrlEnter) {
    IrA(2);
    Mostrar();
    f->PageControl2->setCurrentWidget(f->TbsFlujoTareas);
    f->PageControl1->setCurrentWidget(f->TbShtFlujoAprobacion);
    auto& etapas = DtmGnPplad->SClntGnDfadc;
    ASSERT_TRUE(etapas.Locate(QStringLiteral("SEC_ETFA"), 1));
    int abiertas = 0;
    dialogs.onModal = [&](const QString& name, QObject* o) {
        EXPECT_EQ(name, "Captura");
        ++abiertas;
        auto* lista = static_cast<TCaptura*>(o);
        if (!lista->CdsTmp.Locate(QStringLiteral("COD_EMPL"), 1004.0)) return 0;
        lista->BitBtnAceptar->click();
        return 1;
    };
    f->DBGridEtapas->setFocus();
    f->DBGridEtapas->SetSelectedIndex(ui::TfrmFormaMaestro::NumeroColumna(*f->DBGridEtapas, "COD_RTFA"));
    ASSERT_EQ(f->DBGridEtapas->SelectedField()->FieldName(), "COD_RTFA");
    QTest::keyClick(f->DBGridEtapas, Qt::Key_F2); // the stage is edited in its open cell
    ASSERT_TRUE(Foco() && f->DBGridEtapas->isAncestorOf(Foco()));
    QTest::keyClick(Foco(), Qt::Key_F4);
    EXPECT_EQ(abiertas, 1);
    EXPECT_EQ(etapas.FieldByName(QStringLiteral("COD_RTFA")).AsFloat(), 1004.0);
    ASSERT_EQ(etapas.State(), data::DataSetState::dsEdit);
    EXPECT_TRUE(f->DBGridEtapas->toolTip().contains("F4"));
    QTest::keyClick(Foco(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(abiertas, 1);
    EXPECT_EQ(etapas.State(), data::DataSetState::dsBrowse);
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.value(0).text.toStdString();
    EXPECT_EQ(Scalar("SELECT COD_RTFA FROM GN_DFADC WHERE COD_EMPR = 1 AND COD_PPLA = 2 AND SEC_ETFA = 1")
                  .toDouble(),
              1004.0);
}

// Esc and the navigator's cross drop a filled-in record only once the user says so; an edit
// that changed nothing goes without a question.
TEST_F(Teclado, EscOrTheCrossAskBeforeDiscardingWhatWasTyped) {
    Mostrar();
    f->DBGFrm->setFocus();
    QTest::keyClick(f->DBGFrm, Qt::Key_Insert);
    ASSERT_EQ(Foco(), f->DBEdtCodPpla);
    // A code its field would refuse, still in its box: a change to ask about, not an error.
    QTest::keyClicks(f->DBEdtCodPpla, "7x");

    dialogs.messageAnswers << morvik::Dialogs::Cancel;
    QTest::keyClick(Foco(), Qt::Key_Escape);
    ASSERT_EQ(dialogs.messages.size(), 1) << dialogs.messages.value(0).text.toStdString();
    EXPECT_EQ(dialogs.messages[0].text, "El registro nuevo tiene datos sin guardar. ¿Desea descartarlos?");
    EXPECT_EQ(Pplad().State(), data::DataSetState::dsInsert);
    EXPECT_EQ(f->DBEdtCodPpla->text(), "7x");

    dialogs.messageAnswers << morvik::Dialogs::Discard;
    f->MNvgdrFrm->Button(ui::TMNavegador::nbCancel)->click();
    EXPECT_EQ(dialogs.messages.size(), 2);
    EXPECT_EQ(Pplad().State(), data::DataSetState::dsBrowse);
    EXPECT_EQ(Pplad().RecordCount(), 3);

    // Entered and left unchanged (the audit stamps the edit writes are not the user's).
    IrA(2);
    f->DBGFrm->setFocus();
    QTest::keyClick(f->DBGFrm, Qt::Key_F2);
    ASSERT_EQ(Pplad().State(), data::DataSetState::dsEdit);
    QTest::keyClick(Foco(), Qt::Key_Escape);
    EXPECT_EQ(Pplad().State(), data::DataSetState::dsBrowse);
    EXPECT_EQ(dialogs.messages.size(), 2);

    // A stage changed in its grid is asked about too.
    f->PageControl2->setCurrentWidget(f->TbsFlujoTareas);
    f->PageControl1->setCurrentWidget(f->TbShtFlujoAprobacion);
    auto& etapas = DtmGnPplad->SClntGnDfadc;
    etapas.Edit();
    etapas.FieldByName(QStringLiteral("NOM_ETFA")).SetAsString(QStringLiteral("Revisión"));
    f->DBGridEtapas->setFocus();
    dialogs.messageAnswers << morvik::Dialogs::Cancel;
    QTest::keyClick(f->DBGridEtapas, Qt::Key_Escape);
    EXPECT_EQ(dialogs.messages.size(), 3);
    EXPECT_EQ(etapas.State(), data::DataSetState::dsEdit);
    etapas.Cancel();
}

// The delete question says which record goes.
TEST_F(Teclado, TheDeleteQuestionNamesTheRecord) {
    IrA(2);
    dialogs.messageAnswers << morvik::Dialogs::No << morvik::Dialogs::No;
    f->MNvgdrFrm->BtnClick(ui::TMNavegador::nbDelete);
    ASSERT_TRUE(DtmGnPplad->SClntGnDfadc.Locate(QStringLiteral("SEC_ETFA"), 1));
    f->MNvgdEtapas->BtnClick(ui::TMNavegador::nbDelete);
    ASSERT_EQ(dialogs.messages.size(), 2);
    EXPECT_EQ(dialogs.messages[0].text, "¿Borrar el registro de Plantillas con Código 2?");
    EXPECT_TRUE(dialogs.messages[1].text.startsWith("¿Borrar el registro de Etapas de aprobación con "))
        << dialogs.messages[1].text.toStdString();
    EXPECT_TRUE(dialogs.messages[1].text.endsWith(" 1?")) << dialogs.messages[1].text.toStdString();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM GN_DFADC WHERE COD_EMPR = 1 AND COD_PPLA = 2"), 2);
}

// However few rows the stage grid shows, F4 in a new stage's "Responsable" opens the list and
// Ctrl+Intro posts the stage with the employee chosen.
TEST_F(Teclado, TheResponsibleListOpensInAStageGridOfAnyHeight) {
    IrA(2);
    Mostrar();
    f->PageControl2->setCurrentWidget(f->TbsFlujoTareas);
    f->PageControl1->setCurrentWidget(f->TbShtFlujoAprobacion);
    auto* g = f->DBGridEtapas;
    auto& etapas = DtmGnPplad->SClntGnDfadc;
    int abiertas = 0;
    dialogs.onModal = [&](const QString&, QObject* o) {
        ++abiertas;
        auto* lista = static_cast<TCaptura*>(o);
        if (!lista->CdsTmp.Locate(QStringLiteral("COD_EMPL"), 1004.0)) return 0;
        lista->BitBtnAceptar->click();
        return 1;
    };
    for (int filas : {2, 1, 0}) {
        SCOPED_TRACE(filas);
        g->setFixedHeight(g->horizontalHeader()->height() +
                          filas * g->verticalHeader()->defaultSectionSize() + 2 * g->frameWidth());
        QApplication::processEvents();
        abiertas = 0;
        const int sec = 7 + filas;
        g->setFocus();
        QTest::keyClick(g, Qt::Key_Insert);
        ASSERT_EQ(etapas.State(), data::DataSetState::dsInsert);
        QTest::keyClicks(Foco(), QString::number(sec));
        QTest::keyClick(Foco(), Qt::Key_Tab);
        QTest::keyClicks(Foco(), QStringLiteral("Etapa %1").arg(sec));
        QTest::keyClick(Foco(), Qt::Key_Tab);
        ASSERT_EQ(g->SelectedField()->FieldName(), "COD_RTFA");
        QTest::keyClick(Foco(), Qt::Key_F4);
        EXPECT_EQ(abiertas, 1);
        EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.value(0).text.toStdString();
        QTest::keyClick(Foco(), Qt::Key_Return, Qt::ControlModifier);
        EXPECT_EQ(etapas.State(), data::DataSetState::dsBrowse);
        EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.value(0).text.toStdString();
        EXPECT_EQ(Scalar(QStringLiteral("SELECT COD_RTFA FROM GN_DFADC WHERE COD_EMPR = 1 AND COD_PPLA = 2 "
                                        "AND SEC_ETFA = %1")
                             .arg(sec))
                      .toDouble(),
                  1004.0);
        dialogs.messages.clear();
    }
}
