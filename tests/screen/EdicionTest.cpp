// Editing as a user meets it: a template being created, refused saves, pending edits when the
// user leaves, the stage search and the names that follow the codes.
#include "FormFixture.h"
#include <QApplication>
#include <QTest>

#include "platform/rt/Errors.h"
#include "platform/ui/TDBEdit.h"
#include "platform/ui/TDBImage.h"
#include "platform/ui/TMNavegador.h"
#include "platform/ui/TMSDBQbe.h"

#include <QImage>
#include <QLabel>
#include <QToolButton>
#include <functional>

using Nav = ui::TMNavegador;

namespace {

const char* const kEtapas = "SELECT COUNT(*) FROM GN_DFADC";

} // namespace

class Edicion : public FormTest {
public:
    data::SClientDataSet& Etapas() { return DtmGnPplad->SClntGnDfadc; }
    QStringList Mensajes() const {
        QStringList out;
        for (const auto& m : dialogs.messages)
            out << m.text;
        return out;
    }
    bool Puede(Nav* nav, Nav::NavigateBtn b) { return nav->ButtonEnabled(b); }
};

TEST_F(Edicion, ANewTemplateShowsItsOwnEmptyStagesAndImageAndTakesNoStageUntilSaved) {
    IrA(2); // two stages and a signature image
    ASSERT_EQ(Etapas().RecordCount(), 2);
    ASSERT_FALSE(f->DBImageGRA_DGST->Picture().isNull());
    const qlonglong todas = Count(kEtapas);

    f->MNvgdrFrm->BtnClick(Nav::nbInsert);
    ASSERT_EQ(Pplad().State(), data::DataSetState::dsInsert);
    EXPECT_TRUE(Etapas().IsEmpty());
    EXPECT_TRUE(DtmGnPplad->SClntDtStGnGrpla.IsEmpty());
    EXPECT_TRUE(f->DBImageGRA_DGST->Picture().isNull());

    // "Borrar" has nothing to delete; adding a stage is refused with a message.
    f->MNvgdEtapas->ConfirmDelete = false;
    f->MNvgdEtapas->BtnClick(Nav::nbDelete);
    f->MNvgdEtapas->BtnClick(Nav::nbInsert);
    EXPECT_EQ(Etapas().State(), data::DataSetState::dsBrowse);
    EXPECT_TRUE(Mensajes().contains("Grabe la plantilla antes de registrar sus etapas."))
        << Mensajes().join("|").toStdString();
    EXPECT_EQ(Count(kEtapas), todas);

    // Cancelling the new template shows template 2's own stages again, and leaves nothing behind.
    f->MNvgdrFrm->BtnClick(Nav::nbCancel);
    EXPECT_EQ(F("COD_PPLA").AsInteger(), 2);
    EXPECT_EQ(Etapas().RecordCount(), 2);
    EXPECT_FALSE(f->DBImageGRA_DGST->Picture().isNull());
    EXPECT_EQ(Count(kEtapas), todas);

    // Once saved, the template takes stages of its own.
    f->MNvgdrFrm->BtnClick(Nav::nbInsert);
    F("COD_PPLA").SetAsInteger(50);
    F("NOM_PPLA").SetAsString(QStringLiteral("Con aprobación"));
    F("MAN_FLWT").SetAsString(QStringLiteral("S"));
    F("MAN_FLAD").SetAsString(QStringLiteral("S"));
    f->MNvgdrFrm->BtnClick(Nav::nbPost);
    ASSERT_EQ(Pplad().State(), data::DataSetState::dsBrowse) << Mensajes().join("|").toStdString();
    EXPECT_TRUE(Etapas().IsEmpty());
    Etapas().Append();
    Etapas().FieldByName(QStringLiteral("SEC_ETFA")).SetAsInteger(1);
    Etapas().FieldByName(QStringLiteral("NOM_ETFA")).SetAsString(QStringLiteral("Revisión"));
    Etapas().FieldByName(QStringLiteral("COD_RTFA")).SetAsFloat(1002);
    Etapas().Post();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM GN_DFADC WHERE COD_EMPR = 1 AND COD_PPLA = 50"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM GN_DFADC WHERE COD_EMPR = 1 AND COD_PPLA = 2"), 2);
}

TEST_F(Edicion, ARefusedSaveLeavesTheRowToCorrectAndSaveAgainOrCancel) {
    f->show();
    f->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f));
    IrA(1);
    const int filas = Pplad().RecordCount();
    f->MNvgdrFrm->BtnClick(Nav::nbInsert);
    F("COD_PPLA").SetAsInteger(1); // taken
    F("NOM_PPLA").SetAsString(QStringLiteral("Repetida"));
    f->MNvgdrFrm->BtnClick(Nav::nbPost);
    ASSERT_EQ(Mensajes().size(), 1);
    EXPECT_EQ(Mensajes()[0], "Ya existe un registro con Código 1; cambie Código y grabe de nuevo");
    EXPECT_EQ(QApplication::focusWidget(), f->DBEdtCodPpla); // where it is corrected
    // Still being created: the status says so, the code can be typed, ✓ and ✗ work.
    EXPECT_EQ(Pplad().State(), data::DataSetState::dsInsert);
    EXPECT_EQ(f->LblEstado->text(), "Insertando");
    EXPECT_FALSE(f->DBEdtCodPpla->ReadOnly());
    EXPECT_TRUE(Puede(f->MNvgdrFrm, Nav::nbPost));
    EXPECT_TRUE(Puede(f->MNvgdrFrm, Nav::nbCancel));
    EXPECT_EQ(F("NOM_PPLA").AsString(), "Repetida");

    F("COD_PPLA").SetAsInteger(60);
    f->MNvgdrFrm->BtnClick(Nav::nbPost);
    EXPECT_EQ(Pplad().State(), data::DataSetState::dsBrowse);
    EXPECT_EQ(f->LblEstado->text(), "Consultando");
    EXPECT_EQ(Scalar("SELECT NOM_PPLA FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 60").toString(),
              "Repetida");
    EXPECT_EQ(Pplad().RecordCount(), filas + 1);

    // Refused again, then cancelled: no row is left in the list.
    f->MNvgdrFrm->BtnClick(Nav::nbInsert);
    F("COD_PPLA").SetAsInteger(2);
    F("NOM_PPLA").SetAsString(QStringLiteral("Otra repetida"));
    f->MNvgdrFrm->BtnClick(Nav::nbPost);
    dialogs.messageAnswers << morvik::Dialogs::Discard;
    f->MNvgdrFrm->BtnClick(Nav::nbCancel);
    EXPECT_EQ(Pplad().RecordCount(), filas + 1);
    EXPECT_EQ(Pplad().ChangeCount(), 0);
    EXPECT_EQ(f->LblEstado->text(), "Consultando");
}

TEST_F(Edicion, ARefusedStageStaysToCorrectOrCancel) {
    f->show();
    f->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f));
    IrA(2);
    Etapas().Append();
    Etapas().FieldByName(QStringLiteral("SEC_ETFA")).SetAsInteger(1); // taken
    Etapas().FieldByName(QStringLiteral("NOM_ETFA")).SetAsString(QStringLiteral("Repetida"));
    Etapas().FieldByName(QStringLiteral("COD_RTFA")).SetAsFloat(1001);
    f->MNvgdEtapas->BtnClick(Nav::nbPost);
    ASSERT_EQ(Mensajes().size(), 1);
    // The template is not the user's to change: only the sequence is named to correct, and the
    // focus is on it, on the stage page.
    EXPECT_EQ(Mensajes()[0],
              "Ya existe un registro con Plantilla 2, Secuencial Etapa 1; cambie Secuencial Etapa y "
              "grabe de nuevo");
    EXPECT_EQ(QApplication::focusWidget(), f->DBGridEtapas);
    EXPECT_EQ(f->PageControl1->currentWidget(), f->TbShtFlujoAprobacion);
    EXPECT_EQ(f->DBGridEtapas->SelectedField()->FieldName(), "SEC_ETFA");
    EXPECT_EQ(Etapas().State(), data::DataSetState::dsInsert);
    EXPECT_TRUE(Puede(f->MNvgdEtapas, Nav::nbPost));
    EXPECT_TRUE(Puede(f->MNvgdEtapas, Nav::nbCancel));
    Etapas().FieldByName(QStringLiteral("SEC_ETFA")).SetAsInteger(3);
    f->MNvgdEtapas->BtnClick(Nav::nbPost);
    EXPECT_EQ(Etapas().State(), data::DataSetState::dsBrowse);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM GN_DFADC WHERE COD_EMPR = 1 AND COD_PPLA = 2"), 3);

    Etapas().Append();
    Etapas().FieldByName(QStringLiteral("SEC_ETFA")).SetAsInteger(3);
    Etapas().FieldByName(QStringLiteral("NOM_ETFA")).SetAsString(QStringLiteral("Otra"));
    Etapas().FieldByName(QStringLiteral("COD_RTFA")).SetAsFloat(1001);
    f->MNvgdEtapas->BtnClick(Nav::nbPost);
    f->MNvgdEtapas->BtnClick(Nav::nbCancel);
    EXPECT_EQ(Etapas().RecordCount(), 3);
    EXPECT_EQ(Etapas().ChangeCount(), 0);
}

TEST_F(Edicion, ACompanyChangeAsksAboutPendingEdits) {
    const QString guardado =
        QStringLiteral("SELECT NOM_PPLA FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 1");
    const QString antes = Scalar(guardado).toString();
    IrA(1);
    struct Caso {
        int respuesta;
        int empresa;        // the company in use afterwards
        const char* nombre; // stored afterwards
    };
    const Caso casos[] = {
        {morvik::Dialogs::Cancel, 1, nullptr},
        {morvik::Dialogs::Discard, 2, nullptr},
        {morvik::Dialogs::Save, 2, "Guardado al cambiar"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.respuesta);
        if (morvik::Application::Tag() != 1) {
            ASSERT_TRUE(f->SeleccionarEmpresa(1));
        }
        IrA(1);
        Pplad().Edit();
        F("NOM_PPLA").SetAsString(QStringLiteral("Guardado al cambiar"));
        dialogs.messages.clear();
        dialogs.messageAnswers = {c.respuesta};
        f->SeleccionarEmpresa(2);
        ASSERT_EQ(Mensajes().size(), 1);
        EXPECT_EQ(Mensajes()[0], "Hay cambios sin guardar. ¿Desea guardarlos antes de cambiar de empresa?");
        EXPECT_EQ(morvik::Application::Tag(), c.empresa);
        EXPECT_EQ(f->EmpresaSeleccionada(), c.empresa);
        EXPECT_EQ(Scalar(guardado).toString(), c.nombre ? QString::fromUtf8(c.nombre) : antes);
        if (c.empresa == 1) {
            EXPECT_EQ(Pplad().State(), data::DataSetState::dsEdit); // the edit is still there
            Pplad().Cancel();
        }
    }
    // A new row nothing was typed in is not asked about.
    ASSERT_TRUE(f->SeleccionarEmpresa(1));
    Pplad().Append();
    dialogs.messages.clear();
    ASSERT_TRUE(f->SeleccionarEmpresa(2));
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

// Another template reopens the stage set: a stage being typed is asked about, as the template's
// own edits are when leaving, and the move waits for the answer.
TEST_F(Edicion, MovingToAnotherTemplateAsksAboutAStageBeingEdited) {
    const QString deLaDos =
        QStringLiteral("SELECT COUNT(*) FROM GN_DFADC WHERE COD_EMPR = 1 AND COD_PPLA = 2");
    struct Caso {
        int respuesta;
        int secuencia;
        int plantilla; // current afterwards
        int guardadas; // template 2's stages on the server afterwards
        int mensajes;  // the question, and the refusal of a save
    };
    const Caso casos[] = {
        {morvik::Dialogs::Cancel, 3, 2, 2, 1},
        {morvik::Dialogs::Save, 1, 2, 2, 2}, // sequence 1 is taken: refused, the user stays
        {morvik::Dialogs::Discard, 3, 3, 2, 1},
        {morvik::Dialogs::Save, 3, 3, 3, 1},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.respuesta);
        IrA(2);
        if (Etapas().IsEditing()) Etapas().Cancel();
        Etapas().Append();
        Etapas().FieldByName(QStringLiteral("SEC_ETFA")).SetAsInteger(c.secuencia);
        Etapas().FieldByName(QStringLiteral("NOM_ETFA")).SetAsString(QStringLiteral("Visto bueno jurídico"));
        Etapas().FieldByName(QStringLiteral("COD_RTFA")).SetAsFloat(1004);
        dialogs.messages.clear();
        dialogs.messageAnswers = {c.respuesta};
        // As the list grid moves: an abandoned move is no error.
        morvik::Application::Guard([this] { Pplad().Locate(QStringLiteral("COD_PPLA"), 3); });
        ASSERT_EQ(Mensajes().size(), c.mensajes) << Mensajes().join(" | ").toStdString();
        EXPECT_EQ(Mensajes()[0], "Hay cambios sin guardar. ¿Desea guardarlos antes de cambiar de plantilla?");
        EXPECT_EQ(F("COD_PPLA").AsInteger(), c.plantilla);
        EXPECT_EQ(Count(deLaDos), c.guardadas);
        if (c.plantilla == 2) {
            EXPECT_EQ(Etapas().State(), data::DataSetState::dsInsert); // still there to correct
            EXPECT_EQ(Etapas().FieldByName(QStringLiteral("SEC_ETFA")).AsInteger(), c.secuencia);
        }
    }
    // Re-reading the list (F5) or searching it reopens the stages too: the same question.
    IrA(2);
    Etapas().Append();
    Etapas().FieldByName(QStringLiteral("SEC_ETFA")).SetAsInteger(4);
    for (const auto& releer : std::initializer_list<std::function<void()>>{
             [this] { Pplad().Refresh(); }, [this] { f->DBQbe1->Mquery(QString()); }}) {
        dialogs.messages.clear();
        dialogs.messageAnswers = {morvik::Dialogs::Cancel};
        morvik::Application::Guard(releer);
        EXPECT_EQ(Mensajes().size(), 1);
        EXPECT_EQ(Etapas().State(), data::DataSetState::dsInsert);
        EXPECT_EQ(F("COD_PPLA").AsInteger(), 2);
    }
    Etapas().Cancel();

    // The list's preview walks the templates without leaving the one shown: nothing to ask.
    IrA(2);
    Etapas().Append();
    Etapas().FieldByName(QStringLiteral("SEC_ETFA")).SetAsInteger(4);
    dialogs.messages.clear();
    f->BtnReporteClick(f->spbPreview);
    EXPECT_TRUE(dialogs.modalsShown.contains("frxPreview"));
    EXPECT_TRUE(dialogs.messages.isEmpty()) << Mensajes().join(" | ").toStdString();
    EXPECT_EQ(Etapas().State(), data::DataSetState::dsInsert);
    Etapas().Cancel();

    // A stage entered but not changed is not asked about.
    Etapas().Edit();
    IrA(3);
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

// An image the server refused stays pending in its set: closing or moving asks about it.
TEST_F(Edicion, AnImageTheServerRefusedIsAskedAboutWhenClosingOrMoving) {
    const QString png = tmp.filePath(QStringLiteral("grafo.png"));
    QImage dibujo(40, 20, QImage::Format_RGB32);
    dibujo.fill(Qt::red);
    ASSERT_TRUE(dibujo.save(png));
    auto& grafo = DtmGnPplad->SClntDtStGnGrpla;
    const QString imagenes =
        QStringLiteral("SELECT COUNT(*) FROM GN_GRPLA WHERE COD_EMPR = 1 AND COD_PPLA = 1");

    IrA(1);
    // Someone else deleted the template meanwhile: its image has nowhere to go.
    srv->Exec("DELETE FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 1");
    dialogs.fileAnswers = {png};
    EXPECT_FALSE(morvik::Application::Guard([this] { f->SpdBttnLoadGrafoClick(f->SpdBttnLoadGrafo); }));
    ASSERT_TRUE(grafo.IsEditing());
    EXPECT_FALSE(f->DBImageGRA_DGST->Picture().isNull());

    const QString cerrar = QStringLiteral("Hay cambios sin guardar. ¿Desea guardarlos antes de cerrar?");
    const QString mover =
        QStringLiteral("Hay cambios sin guardar. ¿Desea guardarlos antes de cambiar de plantilla?");
    f->show();
    dialogs.messages.clear();
    dialogs.messageAnswers = {morvik::Dialogs::Cancel};
    EXPECT_FALSE(f->close());
    EXPECT_EQ(Mensajes(), QStringList{cerrar});
    EXPECT_TRUE(grafo.IsEditing());

    auto aLaDos = [this] {
        morvik::Application::Guard([this] { Pplad().Locate(QStringLiteral("COD_PPLA"), 2); });
    };
    dialogs.messages.clear();
    dialogs.messageAnswers = {morvik::Dialogs::Save}; // refused again: the user stays with it
    aLaDos();
    ASSERT_EQ(Mensajes().size(), 2);
    EXPECT_EQ(Mensajes()[0], mover);
    EXPECT_EQ(F("COD_PPLA").AsInteger(), 1);
    EXPECT_TRUE(grafo.IsEditing());

    dialogs.messages.clear();
    dialogs.messageAnswers = {morvik::Dialogs::Discard};
    aLaDos();
    EXPECT_EQ(Mensajes(), QStringList{mover});
    EXPECT_EQ(F("COD_PPLA").AsInteger(), 2);
    EXPECT_FALSE(grafo.IsEditing());
    EXPECT_EQ(Count(imagenes), 0);
    EXPECT_EQ(grafo.FieldByName(QStringLiteral("COD_PPLA")).AsInteger(), 2); // template 2's own image
}

// Another user changed the template meanwhile: the list is read again on request, the user's
// change applied again over it or discarded; declined, the row stays as the user left it.
TEST_F(Edicion, AConflictOffersToReloadAndApplyTheChangeAgain) {
    using D = morvik::Dialogs;
    const struct {
        QList<int> respuestas;
        morvik::Dialogs::Button reaplica;
        data::DataSetState estado;
        const char* nombre; // in the row afterwards
        const char* llaves;
    } casos[] = {
        {{D::Yes, D::Yes}, D::Yes, data::DataSetState::dsEdit, "Mío", "DEL_OTRO"},
        {{D::Yes, D::No}, D::No, data::DataSetState::dsBrowse, "Del otro", "DEL_OTRO"},
        {{D::No}, D::No, data::DataSetState::dsEdit, "Mío", ""},
    };
    int n = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(n);
        srv->Exec(
            QStringLiteral("UPDATE GN_PPLAD SET NOM_PPLA = 'Antes', KEY_FLDS = NULL WHERE COD_EMPR = 1 AND "
                           "COD_PPLA = 1")
                .toUtf8()
                .constData());
        Pplad().Refresh();
        IrA(1);
        const QString llavesAntes = F("KEY_FLDS").AsString();
        Pplad().Edit();
        F("NOM_PPLA").SetAsString(QStringLiteral("Mío"));
        srv->Exec("UPDATE GN_PPLAD SET NOM_PPLA = 'Del otro', KEY_FLDS = 'DEL_OTRO' WHERE COD_EMPR = 1 AND "
                  "COD_PPLA = 1");
        dialogs.messages.clear();
        dialogs.messageAnswers = c.respuestas;
        morvik::Application::Guard([this] { Pplad().Post(); });
        ASSERT_GE(dialogs.messages.size(), 1);
        EXPECT_TRUE(dialogs.messages[0].text.contains("modificado por otro usuario"));
        EXPECT_TRUE(dialogs.messages[0].text.contains("leer de nuevo"));
        EXPECT_EQ(dialogs.messages.size(), c.respuestas.size()) << dialogs.messages.last().text.toStdString();
        EXPECT_EQ(Pplad().State(), c.estado);
        EXPECT_EQ(F("COD_PPLA").AsInteger(), 1);
        EXPECT_EQ(F("NOM_PPLA").AsString(), QString::fromUtf8(c.nombre));
        EXPECT_EQ(F("KEY_FLDS").AsString(), *c.llaves ? QString::fromLatin1(c.llaves) : llavesAntes);
        if (c.reaplica == D::Yes) {
            ASSERT_TRUE(morvik::Application::Guard([this] { Pplad().Post(); }));
            EXPECT_EQ(Scalar("SELECT NOM_PPLA FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 1").toString(),
                      QString::fromUtf8("Mío"));
            EXPECT_EQ(Scalar("SELECT KEY_FLDS FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 1").toString(),
                      "DEL_OTRO");
        }
        if (Pplad().IsEditing()) Pplad().Cancel();
        ++n;
    }
}

// A code past what the field holds is refused by the field's name and limits.
TEST_F(Edicion, ACodeTooLargeIsRefusedByTheFieldsLimits) {
    f->MNvgdrFrm->BtnClick(Nav::nbInsert);
    f->DBEdtCodPpla->setFocus();
    f->DBEdtCodPpla->setText(QStringLiteral("99999999999"));
    f->DBEdtCodPpla->setModified(true);
    EXPECT_FALSE(morvik::Application::Guard([this] { f->DBEdtCodPpla->UpdateRecord(); }));
    ASSERT_EQ(Mensajes().size(), 1);
    EXPECT_EQ(
        Mensajes()[0],
        "99999999999 no es un valor válido para 'Código': debe ser un entero entre -2147483648 y 2147483647");
    dialogs.messageAnswers << morvik::Dialogs::Discard;
    f->MNvgdrFrm->BtnClick(Nav::nbCancel);
}
