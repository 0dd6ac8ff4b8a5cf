// Editing as a user meets it: a template being created, refused saves, pending edits when the
// user leaves, the stage search and the names that follow the codes.
#include "FormFixture.h"

#include "platform/rt/Errors.h"
#include "platform/ui/TDBEdit.h"
#include "platform/ui/TDBImage.h"
#include "platform/ui/TMNavegador.h"

#include <QLabel>
#include <QToolButton>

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
    IrA(1);
    const int filas = Pplad().RecordCount();
    f->MNvgdrFrm->BtnClick(Nav::nbInsert);
    F("COD_PPLA").SetAsInteger(1); // taken
    F("NOM_PPLA").SetAsString(QStringLiteral("Repetida"));
    f->MNvgdrFrm->BtnClick(Nav::nbPost);
    ASSERT_EQ(Mensajes().size(), 1);
    EXPECT_EQ(Mensajes()[0], "Ya existe un registro con Código 1; cambie Código y grabe de nuevo");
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
    f->MNvgdrFrm->BtnClick(Nav::nbCancel);
    EXPECT_EQ(Pplad().RecordCount(), filas + 1);
    EXPECT_EQ(Pplad().ChangeCount(), 0);
    EXPECT_EQ(f->LblEstado->text(), "Consultando");
}

TEST_F(Edicion, ARefusedStageStaysToCorrectOrCancel) {
    IrA(2);
    Etapas().Append();
    Etapas().FieldByName(QStringLiteral("SEC_ETFA")).SetAsInteger(1); // taken
    Etapas().FieldByName(QStringLiteral("NOM_ETFA")).SetAsString(QStringLiteral("Repetida"));
    Etapas().FieldByName(QStringLiteral("COD_RTFA")).SetAsFloat(1001);
    f->MNvgdEtapas->BtnClick(Nav::nbPost);
    ASSERT_EQ(Mensajes().size(), 1);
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
