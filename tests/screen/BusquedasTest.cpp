// The code lookups of the template and of its approval stages, and the stage search.
#include "FormFixture.h"

#include "platform/rt/Errors.h"
#include "platform/ui/TDBEdit.h"
#include "platform/ui/TDBMemo.h"
#include "platform/ui/TFrmCriterios.h"
#include "platform/ui/TMDtstLgFrm.h"
#include "platform/ui/TMNavegador.h"
#include "platform/ui/TMNotas.h"
#include "platform/ui/TMPField.h"
#include "platform/ui/TMSDBQbe.h"
#include "platform/ui/TMorvikDBgrid.h"

#include "screen/UGnPpladConsulta.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QToolButton>

namespace {

// What the list of values showed, and the row the answer picks (by a column's value; none: cancel).
struct Lista {
    QString caption;
    QStringList titulos;
    QList<QStringList> filas;
};

} // namespace

class Busquedas : public FormTest {
public:
    Lista vista;
    // Answers the list of values: records it, then accepts the row whose `columna` is `valor`
    // (cancels when `columna` is empty).
    void Responder(const QString& columna = QString(), const QVariant& valor = QVariant()) {
        dialogs.onModal = [this, columna, valor](const QString& name, QObject* o) {
            EXPECT_EQ(name, "Captura");
            auto* c = static_cast<TCaptura*>(o);
            vista = {};
            vista.caption = c->windowTitle();
            for (int i = 0; i < c->DBGrid1->ColumnCount(); ++i)
                vista.titulos << c->DBGrid1->Columns(i).Title();
            for (c->CdsTmp.First(); !c->CdsTmp.Eof(); c->CdsTmp.Next()) {
                QStringList fila;
                for (int i = 0; i < c->CdsTmp.FieldCount(); ++i)
                    fila << c->CdsTmp.Fields(i).AsString();
                vista.filas << fila;
            }
            if (columna.isEmpty()) return 0;
            EXPECT_TRUE(c->CdsTmp.Locate(columna, valor));
            c->BitBtnAceptar->click();
            return 1;
        };
    }
};

TEST_F(Busquedas, TheTemplateLookupsOpenOnlyWhileEditing) {
    IrA(3);
    Responder(QStringLiteral("COD_TIPO"), 2);
    f->MPFieldRMT_TIPO->Click();
    EXPECT_TRUE(dialogs.modalsShown.isEmpty()); // browsing: nothing
    const QString empresa = QStringLiteral("WHERE  COD_EMPR = 1");
    EXPECT_EQ(f->MPFieldRMT_TIPO->Consulta,
              QStringList({QStringLiteral("SELECT COD_TIPO,NOM_TIPO").leftJustified(61),
                           QStringLiteral("FROM   GN_DETID").leftJustified(61), empresa}));

    Pplad().Edit();
    f->MPFieldRMT_TIPO->Click();
    EXPECT_EQ(vista.caption, " Lista de Valores ");
    EXPECT_EQ(vista.titulos, QStringList({"Tipo", "Nombre"}));
    EXPECT_EQ(vista.filas.size(), 3);
    EXPECT_EQ(F("COD_TIPO").AsInteger(), 2);
    EXPECT_EQ(F("DtfNmbTipo").AsString(), "Certificado laboral");

    Responder(QStringLiteral("COD_DOCU"), 11);
    f->MPFieldCOD_DOCU->Click();
    EXPECT_EQ(vista.titulos, QStringList({"Documento", "Nombre"}));
    EXPECT_EQ(F("COD_DOCU").AsInteger(), 11);
    EXPECT_EQ(F("DtfNmbDocumento").AsString(), "Certificado de ingresos y retenciones");

    // Employees once per active contract; cancelling leaves the code as it was.
    Responder();
    f->MPFieldCOD_GENE->Click();
    EXPECT_EQ(vista.titulos, QStringList({"Identificación", "Apellidos", "Nombre", "Contrato"}));
    QStringList empleados;
    for (const QStringList& fila : vista.filas)
        empleados << fila.value(0);
    EXPECT_EQ(empleados.count("1001"), 2);
    EXPECT_EQ(empleados.count("1003"), 0); // no active contract
    EXPECT_EQ(empleados.count("2001"), 0); // another company
    EXPECT_TRUE(F("COD_GENE").IsNull());
    Responder(QStringLiteral("COD_EMPL"), 1004.0);
    f->MPFieldCOD_GENE->Click();
    EXPECT_EQ(F("COD_GENE").AsFloat(), 1004.0);
    EXPECT_EQ(F("DtfNmbEmpleado").AsString(), "PEREZ GOMEZ JORGE");
    EXPECT_EQ(f->MPFieldCOD_GENE->Consulta.value(5), "  AND  b.IND_ACTI = 'A'");
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(Busquedas, TheQueriesFollowTheSessionCompany) {
    ASSERT_TRUE(f->SeleccionarEmpresa(2));
    Pplad().Edit();
    Responder(QStringLiteral("COD_EMPL"), 2001.0);
    f->MPFieldCOD_GENE->Click();
    EXPECT_EQ(f->MPFieldCOD_GENE->Consulta.value(2), "WHERE  a.COD_EMPR = 2");
    EXPECT_EQ(vista.filas.size(), 1);
    EXPECT_EQ(F("COD_GENE").AsFloat(), 2001.0);
}

TEST_F(Busquedas, TheStageResponsibleIsPickedThroughTheGrid) {
    IrA(2);
    auto& etapas = DtmGnPplad->SClntGnDfadc;
    Responder(QStringLiteral("COD_EMPL"), 1001.0);
    f->DBGridEtapasEditButtonClick(f->DBGridEtapas);
    EXPECT_TRUE(dialogs.modalsShown.isEmpty()); // the stage is only browsed

    // A new stage, the template itself only browsed.
    etapas.Append();
    f->DBGridEtapas->SetSelectedIndex(2);
    f->DBGridEtapas->EditButtonClick();
    ASSERT_EQ(dialogs.modalsShown, QStringList({"Captura"}));
    EXPECT_EQ(etapas.FieldByName(QStringLiteral("COD_RTFA")).AsFloat(), 1001.0);
    EXPECT_EQ(etapas.FieldByName(QStringLiteral("DtfNmbEmpleado")).AsString(), "GARCIA LOPEZ ANA MARIA");
    EXPECT_EQ(Pplad().State(), data::DataSetState::dsBrowse);
    etapas.FieldByName(QStringLiteral("SEC_ETFA")).SetAsInteger(3);
    etapas.FieldByName(QStringLiteral("NOM_ETFA")).SetAsString(QStringLiteral("Visto bueno jurídico"));
    etapas.Post();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM GN_DFADC WHERE COD_EMPR = 1 AND COD_PPLA = 2 AND COD_RTFA = 1001"),
              1);
}

// Template 3 and company 2 have stages of their own.
class BusquedaEtapas : public FormTest {
    void Preparar() override {
        const QString sql = QStringLiteral("INSERT INTO GN_DFADC (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, "
                                           "COD_PPLA, SEC_ETFA, NOM_ETFA, COD_RTFA) "
                                           "VALUES ('DEMO', :H, 'A', :E, :P, 1, :N, :R)");
        const QDateTime h(QDate(2026, 1, 15), QTime(8, 30));
        // A stage needs its template.
        srv->Exec(
            QStringLiteral(
                "INSERT INTO GN_PPLAD (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_PPLA, NOM_PPLA, MAN_FLWT)"
                " VALUES ('DEMO', :H, 'A', 2, 2, 'Otra empresa', 'N')"),
            {{"H", h}});
        srv->Exec(
            sql,
            {{"H", h}, {"E", 1}, {"P", 3}, {"N", QStringLiteral("Revisión otra plantilla")}, {"R", 1001.0}});
        srv->Exec(
            sql,
            {{"H", h}, {"E", 2}, {"P", 2}, {"N", QStringLiteral("Revisión otra empresa")}, {"R", 2001.0}});
        srv->Exec("UPDATE GN_PPLAD SET MAN_FLAD = 'S' WHERE COD_EMPR = 1 AND COD_PPLA = 3");
    }
};

TEST_F(BusquedaEtapas, TheStageSearchIsBoundToTheCurrentTemplate) {
    auto& etapas = DtmGnPplad->SClntGnDfadc;
    // No stages: the button does nothing.
    IrA(1);
    EXPECT_FALSE(f->MSDBQbeEtapas->Click());
    EXPECT_TRUE(dialogs.modalsShown.isEmpty());

    // Whatever the set was left with, a search sets company and template again.
    IrA(2);
    etapas.ParamByName(QStringLiteral("COD_PPLA")).SetAsInteger(3);
    etapas.ParamByName(QStringLiteral("COD_EMPR")).SetAsSmallInt(2);
    dialogs.onModal = [](const QString& name, QObject* o) {
        EXPECT_EQ(name, "MSDBQbe");
        auto* criterios = static_cast<ui::TFrmCriterios*>(o);
        EXPECT_TRUE(criterios->SetCriterio(QStringLiteral("NOM_ETFA"), ui::OperadorQbe::Contiene,
                                           QStringLiteral("Revisi")));
        return 1;
    };
    EXPECT_TRUE(f->MSDBQbeEtapas->Click());
    // One stage of each template and company matches; only the current template's comes back.
    EXPECT_EQ(etapas.RecordCount(), 1);
    EXPECT_EQ(etapas.FieldByName(QStringLiteral("NOM_ETFA")).AsString(), "Revisión jefe inmediato");
    for (etapas.First(); !etapas.Eof(); etapas.Next()) {
        EXPECT_EQ(etapas.FieldByName(QStringLiteral("COD_EMPR")).AsInteger(), 1);
        EXPECT_EQ(etapas.FieldByName(QStringLiteral("COD_PPLA")).AsInteger(), 2);
    }
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.value(0).text.toStdString();
}

TEST_F(Busquedas, TheNameFollowsTheCodeAtOnceAndAnUnknownCodeIsRefused) {
    // A new template: the picked document's name shows before anything is saved.
    f->MNvgdrFrm->BtnClick(ui::TMNavegador::nbInsert);
    F("MAN_FLWT").SetAsString(QStringLiteral("S"));
    F("MAN_PAKC").SetAsString(QStringLiteral("S"));
    Responder(QStringLiteral("COD_DOCU"), 11);
    f->MPFieldCOD_DOCU->Click();
    EXPECT_EQ(f->DBEDtfNmbDocumento->text(), "Certificado de ingresos y retenciones");
    dialogs.messageAnswers << morvik::Dialogs::Discard;
    f->MNvgdrFrm->BtnClick(ui::TMNavegador::nbCancel);
    dialogs.messages.clear();

    // Editing: the old name gives way at once, and clearing the code clears it.
    IrA(2);
    ASSERT_EQ(f->DBEDtfNmbEmpleado->text(), "GARCIA LOPEZ ANA MARIA");
    Pplad().Edit();
    Responder(QStringLiteral("COD_EMPL"), 1004.0);
    f->MPFieldCOD_GENE->Click();
    EXPECT_EQ(f->DBEDtfNmbEmpleado->text(), "PEREZ GOMEZ JORGE");
    F("COD_DOCU").Clear();
    EXPECT_EQ(f->DBEDtfNmbDocumento->text(), "");

    // A code that names nothing of the company is refused with the field's name.
    struct Caso {
        const char* campo;
        QVariant codigo;
        const char* mensaje;
    };
    const Caso casos[] = {
        {"COD_TIPO", 99, "No existe el Tipo Documental 99 en la empresa. Verifique"},
        {"COD_DOCU", 10, nullptr}, // exists
        {"COD_DOCU", 13, "No existe el Documento Asociado 13 en la empresa. Verifique"},
        {"COD_GENE", 2001.0, "No existe el Responsable Firma 2001 en la empresa. Verifique"}, // company 2's
    };
    for (const Caso& c : casos) {
        dialogs.messages.clear();
        if (!Pplad().IsEditing()) Pplad().Edit();
        F(c.campo).SetValue(c.codigo);
        f->MNvgdrFrm->BtnClick(ui::TMNavegador::nbPost);
        if (!c.mensaje) {
            EXPECT_TRUE(dialogs.messages.isEmpty()) << c.campo;
            continue;
        }
        ASSERT_EQ(dialogs.messages.size(), 1) << c.campo;
        EXPECT_EQ(dialogs.messages[0].text, QString::fromUtf8(c.mensaje));
        EXPECT_EQ(Pplad().State(), data::DataSetState::dsEdit);
        dialogs.messageAnswers << morvik::Dialogs::Discard;
        f->MNvgdrFrm->BtnClick(ui::TMNavegador::nbCancel);
    }
    EXPECT_EQ(Scalar("SELECT COD_TIPO FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 2").toInt(), 1);
    EXPECT_EQ(Scalar("SELECT COD_DOCU FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 2").toInt(), 10);

    // A stage's responsible likewise.
    auto& etapas = DtmGnPplad->SClntGnDfadc;
    etapas.Append();
    etapas.FieldByName(QStringLiteral("SEC_ETFA")).SetAsInteger(5);
    etapas.FieldByName(QStringLiteral("NOM_ETFA")).SetAsString(QStringLiteral("Sin responsable"));
    etapas.FieldByName(QStringLiteral("COD_RTFA")).SetAsFloat(9999);
    dialogs.messages.clear();
    f->MNvgdEtapas->BtnClick(ui::TMNavegador::nbPost);
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0].text, "No existe el Responsable 9999 en la empresa. Verifique");
    EXPECT_EQ(etapas.State(), data::DataSetState::dsInsert);
}

// The list's search: criteria narrow the templates on the server, the status line says a
// filter is on and how many match, one action lists everything again.
TEST_F(FormTest, TheListSearchNarrowsOnTheServerAndShowsThatAFilterIsOn) {
    ASSERT_EQ(Pplad().RecordCount(), 3);
    EXPECT_FALSE(f->LblFiltro->isVisibleTo(f));
    EXPECT_FALSE(f->spbQuitarFiltro->isEnabled());
    QStringList ofrecidos;
    dialogs.onModal = [&](const QString& name, QObject* o) {
        EXPECT_EQ(name, "MSDBQbe");
        auto* c = static_cast<ui::TFrmCriterios*>(o);
        for (const auto& campo : c->Campos())
            ofrecidos << campo.titulo;
        EXPECT_TRUE(
            c->SetCriterio(QStringLiteral("NOM_PPLA"), ui::OperadorQbe::Contiene, QStringLiteral("TÉRMINO")));
        EXPECT_TRUE(c->AgregarLinea(QStringLiteral("NOM_PPLA"), ui::ConectorQbe::O, ui::OperadorQbe::Comienza,
                                    QStringLiteral("cert")));
        return 1;
    };
    log->requests.clear();
    f->DBQbe1->click();
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.value(0).text.toStdString();
    EXPECT_EQ(log->requests.value(0), "open DtsPGnPplad");
    QStringList nombres;
    for (Pplad().First(); !Pplad().Eof(); Pplad().Next())
        nombres << F("NOM_PPLA").AsString();
    EXPECT_EQ(nombres, (QStringList{"Certificado laboral", "Contrato a término fijo"}));
    // Fields by their labels; the audit columns, the company and the layout are left out.
    EXPECT_TRUE(ofrecidos.contains("Nombre"));
    EXPECT_TRUE(ofrecidos.contains("Flujo de Tareas"));
    for (const char* fuera : {"Usuario", "Hora", "Estado", "Cód. Empresa", "Plantilla", "ACT_USUA"})
        EXPECT_FALSE(ofrecidos.contains(QString::fromUtf8(fuera))) << fuera;

    // A user's wildcard.
    dialogs.onModal = [&](const QString&, QObject* o) {
        auto* c = static_cast<ui::TFrmCriterios*>(o);
        c->Limpiar();
        EXPECT_TRUE(
            c->SetCriterio(QStringLiteral("NOM_PPLA"), ui::OperadorQbe::Igual, QStringLiteral("c*laboral")));
        return 1;
    };
    f->DBQbe1->click();
    ASSERT_EQ(Pplad().RecordCount(), 1);
    EXPECT_EQ(F("COD_PPLA").AsInteger(), 1);
    EXPECT_TRUE(f->FiltroActivo());
    EXPECT_TRUE(f->LblFiltro->isVisibleTo(f));
    EXPECT_EQ(f->LblFiltro->text(), "Filtro activo: 1 coincide");
    EXPECT_EQ(f->LblRegistro->text(), "Registro 1 de 1");
    EXPECT_TRUE(f->spbQuitarFiltro->isEnabled());

    // One action lists every template again.
    f->spbQuitarFiltro->click();
    EXPECT_EQ(Pplad().RecordCount(), 3);
    EXPECT_FALSE(f->FiltroActivo());
    EXPECT_FALSE(f->LblFiltro->isVisibleTo(f));
    EXPECT_EQ(f->LblRegistro->text(), "Registro 1 de 3");
}

TEST_F(FormTest, AnEditPendingWhenSearchingIsSavedFirst) {
    IrA(1);
    Pplad().Edit();
    F("NOM_PPLA").SetAsString(QStringLiteral("Certificado laboral vigente"));
    dialogs.onModal = [&](const QString&, QObject* o) {
        static_cast<ui::TFrmCriterios*>(o)->SetCriterio(QStringLiteral("NOM_PPLA"), ui::OperadorQbe::Termina,
                                                        QStringLiteral("vigente"));
        return 1;
    };
    f->DBQbe1->click();
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.value(0).text.toStdString();
    ASSERT_EQ(Pplad().RecordCount(), 1);
    EXPECT_EQ(srv->Scalar("SELECT NOM_PPLA FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 1").toString(),
              "Certificado laboral vigente");
    // The session's dataset log lists the change.
    ASSERT_EQ(f->MDtstLgFrm->Entradas().size(), 1);
    const auto& e = f->MDtstLgFrm->Entradas()[0];
    EXPECT_EQ(e.tabla, "Plantillas");
    EXPECT_EQ(e.clave, "Plantilla 1 (Certificado laboral vigente)");
    EXPECT_EQ(e.tipo, "Modificación");
    dialogs.onModal = nullptr;
    f->spbCambios->click();
    EXPECT_EQ(dialogs.modalsShown.last(), "MDtstLgFrm");
}

// The stages the session saved are in its log too, by the names the screen gives them.
TEST_F(FormTest, TheChangeLogListsTheStagesByTheirLabels) {
    IrA(2);
    auto& etapas = DtmGnPplad->SClntGnDfadc;
    etapas.Append();
    etapas.FieldByName(QStringLiteral("SEC_ETFA")).SetAsInteger(3);
    etapas.FieldByName(QStringLiteral("NOM_ETFA")).SetAsString(QStringLiteral("Visto bueno jurídico"));
    etapas.FieldByName(QStringLiteral("COD_RTFA")).SetAsFloat(1004);
    etapas.Post();
    ASSERT_TRUE(etapas.Locate(QStringLiteral("SEC_ETFA"), 3));
    etapas.Delete();
    ASSERT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.value(0).text.toStdString();

    QList<QStringList> filas;
    dialogs.onModal = [&](const QString&, QObject* o) {
        auto* t = static_cast<QWidget*>(o)->findChild<QTableWidget*>(QStringLiteral("TblCambios"));
        int ancho = 0;
        for (int r = 0; t && r < t->rowCount(); ++r)
            filas.append({t->item(r, 1)->text(), t->item(r, 2)->text(), t->item(r, 3)->text()});
        for (int c = 0; t && c < t->columnCount(); ++c)
            ancho += t->columnWidth(c);
        EXPECT_GT(static_cast<QWidget*>(o)->width(), ancho); // every column in sight
        return 0;
    };
    f->spbCambios->click();
    const QString clave = QStringLiteral("Plantilla 2, etapa 3 (Visto bueno jurídico)");
    EXPECT_EQ(filas, (QList<QStringList>{{"Etapas de aprobación", clave, "Borrado"},
                                         {"Etapas de aprobación", clave, "Adición"}})); // newest first
}

// The fields chosen for the query and the notes are in the log, named by their template, and
// the log is the session's: the module closed and opened again still lists them.
TEST_F(FormTest, TheChangeLogKeepsChosenFieldsAndNotesAfterTheFormCloses) {
    IrA(3);
    auto& campos = DtmGnPplad->QryGnDplad;
    ASSERT_TRUE(campos.Active());
    campos.Append();
    campos.FieldByName(QStringLiteral("COD_OPCI")).SetAsInteger(112);
    campos.Post();
    ASSERT_TRUE(campos.Locate(QStringLiteral("COD_OPCI"), 112));
    campos.Delete();
    dialogs.onModal = [](const QString&, QObject* dialog) {
        auto* dlg = qobject_cast<ui::TFrmNotas*>(dialog);
        dlg->MNvgdrNotas->BtnClick(ui::TMNavegador::nbInsert);
        dlg->DBMNota->SetText(QStringLiteral("Revisar la cláusula tercera"));
        dlg->MNvgdrNotas->BtnClick(ui::TMNavegador::nbPost);
        return int(QDialog::Accepted);
    };
    f->NotasMorvik->click();
    ASSERT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.value(0).text.toStdString();

    Reabrir();
    QList<QStringList> filas;
    for (const auto& e : f->MDtstLgFrm->Entradas())
        filas.append({e.tabla, e.clave, e.tipo});
    EXPECT_EQ(filas, (QList<QStringList>{
                         {"Campos de la consulta", "Plantilla 3, campo 112 (Apellidos)", "Adición"},
                         {"Campos de la consulta", "Plantilla 3, campo 112", "Borrado"},
                         {"Notas", "Plantilla 3 (Carta de terminación)", "Adición"},
                     }));
}

TEST_F(FormTest, TheFilterToolBarKeepsTheRowsWithTheCurrentCellsValue) {
    IrA(2); // workflow "S"
    f->DBGFrm->SetSelectedIndex(ui::TfrmFormaMaestro::NumeroColumna(*f->DBGFrm, QStringLiteral("MAN_FLWT")));
    log->requests.clear();
    f->spbFiltrarValor->click();
    EXPECT_TRUE(log->requests.filter(QStringLiteral("open DtsPGnPplad")).isEmpty()); // client side
    QList<int> codigos;
    for (Pplad().First(); !Pplad().Eof(); Pplad().Next())
        codigos << F("COD_PPLA").AsInteger();
    EXPECT_EQ(codigos, (QList<int>{2, 3}));
    EXPECT_EQ(f->LblFiltro->text(), "Filtro activo: 2 coinciden");
    f->spbQuitarFiltro->click();
    EXPECT_EQ(Pplad().RecordCount(), 3);
    EXPECT_FALSE(f->FiltroActivo());

    // Where the form does not allow it, the bar does nothing.
    f->DBQbe1->PermiteFiltro = false;
    f->FiltrarPorValor();
    EXPECT_EQ(Pplad().RecordCount(), 3);
}

// Clearing the filters reopens the stages: a stage being typed is asked about first, and a Cancel
// leaves the search and the value filter both in place.
TEST_F(FormTest, ClearingTheFiltersAsksFirstAndCancelKeepsBoth) {
    dialogs.onModal = [](const QString&, QObject* o) {
        auto* c = static_cast<ui::TFrmCriterios*>(o);
        c->Limpiar();
        EXPECT_TRUE(c->SetCriterio(QStringLiteral("MAN_FLWT"), ui::OperadorQbe::Igual, QStringLiteral("S")));
        return 1;
    };
    f->DBQbe1->click();
    ASSERT_EQ(Pplad().RecordCount(), 2);
    IrA(2);
    f->DBGFrm->SetSelectedIndex(ui::TfrmFormaMaestro::NumeroColumna(*f->DBGFrm, QStringLiteral("COD_PPLA")));
    f->spbFiltrarValor->click();
    ASSERT_EQ(Pplad().RecordCount(), 1);
    const QString condicion = f->DBQbe1->UltimaCondicion();
    ASSERT_FALSE(condicion.isEmpty());

    auto& etapas = DtmGnPplad->SClntGnDfadc;
    etapas.Append();
    etapas.FieldByName(QStringLiteral("SEC_ETFA")).SetAsInteger(4);
    const QString pregunta =
        QStringLiteral("Hay cambios sin guardar. ¿Desea guardarlos antes de quitar el filtro?");

    dialogs.messages.clear();
    dialogs.messageAnswers = {morvik::Dialogs::Cancel};
    f->spbQuitarFiltro->click();
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0].text, pregunta);
    EXPECT_TRUE(Pplad().Filtered());
    EXPECT_EQ(f->DBQbe1->UltimaCondicion(), condicion);
    EXPECT_EQ(Pplad().RecordCount(), 1);
    EXPECT_EQ(f->LblFiltro->text(), "Filtro activo: 1 coincide");
    EXPECT_EQ(etapas.State(), data::DataSetState::dsInsert);

    dialogs.messages.clear();
    dialogs.messageAnswers = {morvik::Dialogs::Discard};
    f->spbQuitarFiltro->click();
    EXPECT_EQ(dialogs.messages.size(), 1); // asked once, not again as the list reopens
    EXPECT_FALSE(f->FiltroActivo());
    EXPECT_EQ(Pplad().RecordCount(), 3);
    EXPECT_EQ(F("COD_PPLA").AsInteger(), 2); // the template in sight stays current
    EXPECT_FALSE(etapas.IsEditing());
}

TEST_F(BusquedaEtapas, TheStageSearchClearsShowsItselfAndStaysWithItsTemplate) {
    auto& etapas = DtmGnPplad->SClntGnDfadc;
    auto buscar = [this](const QString& texto) {
        dialogs.onModal = [texto](const QString&, QObject* o) {
            auto* criterios = static_cast<ui::TFrmCriterios*>(o);
            criterios->BtnLimpiar->click();
            if (!texto.isEmpty()) {
                EXPECT_TRUE(
                    criterios->SetCriterio(QStringLiteral("NOM_ETFA"), ui::OperadorQbe::Contiene, texto));
            }
            return 1;
        };
        f->MSDBQbeEtapas->Click();
    };
    auto filtroVisible = [this] { return !f->LblFiltroEtapas->isHidden(); };
    IrA(2);
    ASSERT_EQ(etapas.RecordCount(), 2);
    EXPECT_FALSE(filtroVisible());

    buscar(QStringLiteral("gerencia"));
    EXPECT_EQ(etapas.RecordCount(), 1);
    EXPECT_TRUE(filtroVisible());
    // Cleared criteria, accepted: all of the template's stages again.
    buscar(QString());
    EXPECT_EQ(etapas.RecordCount(), 2);
    EXPECT_FALSE(filtroVisible());

    // Another template starts unfiltered, and coming back too.
    buscar(QStringLiteral("gerencia"));
    ASSERT_EQ(etapas.RecordCount(), 1);
    IrA(3);
    EXPECT_EQ(etapas.RecordCount(), 1);
    EXPECT_EQ(etapas.FieldByName(QStringLiteral("NOM_ETFA")).AsString(), "Revisión otra plantilla");
    EXPECT_FALSE(filtroVisible());
    IrA(2);
    EXPECT_EQ(etapas.RecordCount(), 2);

    // A search that matched nothing can be taken back, with the button or with the search.
    buscar(QStringLiteral("no existe"));
    EXPECT_TRUE(etapas.IsEmpty());
    EXPECT_TRUE(filtroVisible());
    f->SpdBtnQuitarFiltroEtapas->click();
    EXPECT_EQ(etapas.RecordCount(), 2);
    EXPECT_FALSE(filtroVisible());
    buscar(QStringLiteral("no existe"));
    buscar(QString());
    EXPECT_EQ(etapas.RecordCount(), 2);
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.value(0).text.toStdString();
}

// Every search of the screen names its fields by their labels: the list's, the stages', the
// composed query's and the criteria of each list of values.
TEST_F(FormTest, NoSearchOffersAFieldByItsColumnName) {
    const QRegularExpression columna(QStringLiteral("^[A-Z]{3}_[A-Z0-9]{4}(_\\d+)?$"));
    QStringList crudos, buscados;
    auto anotar = [&](const QString& boton, const ui::TFrmCriterios& c) {
        buscados << boton;
        for (const auto& campo : c.Campos())
            if (campo.titulo.isEmpty() || campo.titulo == campo.nombre ||
                columna.match(campo.titulo).hasMatch())
                crudos << boton + QLatin1Char(':') + campo.titulo;
    };
    auto criterios = [&](const QString& boton) {
        dialogs.onModal = [&, boton](const QString& name, QObject* o) {
            EXPECT_EQ(name, "MSDBQbe");
            anotar(boton, *static_cast<ui::TFrmCriterios*>(o));
            return 0;
        };
    };

    IrA(2);
    criterios(QStringLiteral("DBQbe1"));
    f->DBQbe1->Click();
    criterios(QStringLiteral("MSDBQbeEtapas"));
    f->MSDBQbeEtapas->Click();

    // The lists of values: their own search, pressed inside the list.
    Pplad().Edit();
    auto lista = [&](ui::TMPField* boton) {
        const QString nombre = boton->objectName();
        dialogs.onModal = [&, nombre](const QString& name, QObject* o) {
            if (name != QLatin1String("Captura")) {
                anotar(nombre, *static_cast<ui::TFrmCriterios*>(o));
                return 0;
            }
            static_cast<TCaptura*>(o)->MSDBQbe1->Click();
            return 0;
        };
        boton->Click();
    };
    lista(f->MPFieldRMT_TIPO);
    lista(f->MPFieldCOD_DOCU);
    lista(f->MPFieldCOD_GENE);
    Pplad().Cancel();
    DtmGnPplad->SClntGnDfadc.Edit();
    lista(f->MPFieldCOD_RTFA);
    DtmGnPplad->SClntGnDfadc.Cancel();

    IrA(3);
    f->FraDisenoConsulta->BitBtnGenerarSQLClick(nullptr);
    criterios(QStringLiteral("MsDBQbeSQL"));
    f->FraDisenoConsulta->MsDBQbeSQL->Click();

    EXPECT_EQ(buscados.size(), 7) << buscados.join(", ").toStdString();
    EXPECT_TRUE(crudos.isEmpty()) << crudos.join(", ").toStdString();
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.value(0).text.toStdString();
}

// The stage search offers the stage's own fields, and each template starts from no criteria.
TEST_F(BusquedaEtapas, TheStageSearchOffersTheStagesFieldsAndForgetsAnotherTemplatesCriteria) {
    QStringList campos, titulo;
    QList<QList<ui::CriterioQbe>> ofrecidos;
    dialogs.onModal = [&](const QString&, QObject* o) {
        auto* c = static_cast<ui::TFrmCriterios*>(o);
        campos.clear();
        for (const auto& k : c->Campos())
            campos << k.titulo;
        titulo << c->windowTitle();
        ofrecidos << c->Criterios();
        if (c->Criterios().isEmpty()) {
            EXPECT_TRUE(c->SetCriterio(QStringLiteral("NOM_ETFA"), ui::OperadorQbe::Contiene,
                                       QStringLiteral("Revisi")));
        }
        return 1;
    };
    IrA(2);
    f->MSDBQbeEtapas->Click();
    EXPECT_EQ(campos, (QStringList{"Secuencial Etapa", "Nombre Etapa", "Responsable"}));
    f->MSDBQbeEtapas->Click(); // the same template: its criteria again
    IrA(3);
    f->MSDBQbeEtapas->Click();
    ASSERT_EQ(ofrecidos.size(), 3);
    EXPECT_TRUE(ofrecidos[0].isEmpty());
    EXPECT_EQ(ofrecidos[1].size(), 1);
    EXPECT_TRUE(ofrecidos[2].isEmpty());
    EXPECT_EQ(titulo.value(0), "Buscar por criterios");
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.value(0).text.toStdString();
}
