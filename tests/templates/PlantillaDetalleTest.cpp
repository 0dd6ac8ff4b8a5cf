// The template's detail sets on a real server: reloading on scroll, descriptive names, stage and
// image rows, stage deletion and deleting a template.
#include "ServerFixture.h"

#include "amountwords/UMontoEscrito.h"
#include "platform/net/ClientConnection.h"
#include "platform/rt/Errors.h"

using TemplateDetail = TemplateServerTest;

TEST_F(TemplateDetail, ScrollReloadsImageStagesAndChosenFields) {
    struct Case {
        int code;
        int images, stages, chosen;
        // The code the stage set asks for. Template 2, with approval flow "S", is asked by its own
        // code; templates 3 and 1 are asked with 0, which brings no stages, while the chosen
        // fields still get the real code.
        int stageParam;
        const char* tab;
    };
    const Case cases[] = {
        {2, 1, 2, 0, 2, "TbsSQLQbe oculto"}, // approval flow "S": its own stages
        {3, 0, 0, 2, 0, "TbsSQLQbe visible"},
        {1, 0, 0, 0, 0, "TbsSQLQbe oculto"},
    };
    Pplad().Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Opening and the previous move record form steps too. The list is compared whole below,
        // so leftovers from another case would make it fail.
        form.steps.clear();
        counting->Reset();
        ASSERT_TRUE(Pplad().Locate("COD_PPLA", c.code));
        EXPECT_EQ(dtm->SClntDtStGnGrpla.RecordCount(), c.images);
        EXPECT_EQ(dtm->SClntGnDfadc.RecordCount(), c.stages);
        EXPECT_EQ(dtm->SClntGnDfadc.ParamByName("COD_PPLA").Value().toInt(), c.stageParam);
        EXPECT_EQ(dtm->SClntGnDfadc.ParamByName("COD_EMPR").Value().toInt(), 1);
        EXPECT_EQ(dtm->QryGnDplad.RecordCount(), c.chosen);
        EXPECT_EQ(dtm->QryGnDplad.ParamByName("PIN_COD_PPLA").Value().toInt(), c.code);
        // Order counts here: the tab is shown or hidden first, then the page is chosen, then the
        // SQL box is switched off.
        EXPECT_EQ(form.steps, QStringList({c.tab, "PgCDatos Campos", "MsDBQbeSQL inactivo"}));
    }
}

// Starts on a template that has detail rows, because empty sets after Append prove something only
// if they held rows before. Both sets must be asked again with code 0, or the new row would show
// template 2's image and stages.
TEST_F(TemplateDetail, NewRowShowsItsOwnEmptyDetailSets) {
    OpenAt(2); // with an image and two stages
    counting->Reset();
    Pplad().Append();
    EXPECT_TRUE(dtm->SClntDtStGnGrpla.IsEmpty());
    EXPECT_TRUE(dtm->SClntGnDfadc.IsEmpty());
    EXPECT_EQ(dtm->SClntDtStGnGrpla.ParamByName("P_COD_PPLA").Value().toInt(), 0);
    EXPECT_EQ(dtm->SClntGnDfadc.ParamByName("COD_PPLA").Value().toInt(), 0);
    EXPECT_EQ(counting->OpensOf("DtsPGnDplad"), 1);
    EXPECT_EQ(dtm->QryGnDplad.ParamByName("PIN_COD_PPLA").Value().toInt(), 0);
    EXPECT_TRUE(dtm->QryGnDplad.IsEmpty());
    // Only the last three steps are compared, so whatever the form recorded while opening template
    // 2 does not matter.
    EXPECT_EQ(form.steps.mid(form.steps.size() - 3),
              QStringList({"TbsSQLQbe oculto", "PgCDatos Campos", "MsDBQbeSQL inactivo"}));
}

TEST_F(TemplateDetail, NamesComeWithTheRowWithoutRequests) {
    Pplad().Open();
    // Reset comes after Open, so the zero checked at the end covers the move to template 2 and the
    // reading of its three names.
    counting->Reset();
    ASSERT_TRUE(Pplad().Locate("COD_PPLA", 2));
    EXPECT_EQ(F("DtfNmbTipo").AsString(), "Contrato laboral");
    EXPECT_EQ(F("DtfNmbDocumento").AsString(), "Contrato a término fijo");
    EXPECT_EQ(F("DtfNmbEmpleado").AsString(), "GARCIA LOPEZ ANA MARIA");
    EXPECT_EQ(counting->OpensOf("DtsPTemporal"), 0);
}

TEST_F(TemplateDetail, NamesAreLookedUpWhenTheRowLacksThem) {
    // Must be set before Open, since the fields are bound to the columns that arrive then. The
    // ASSERT two lines down proves NOM_TIPO is really missing; without it the test could pass on
    // names carried by the row.
    counting->hideNames = true;
    Pplad().Open();
    ASSERT_FALSE(F("NOM_TIPO").Bound());
    counting->Reset();
    ASSERT_TRUE(Pplad().Locate("COD_PPLA", 2));
    EXPECT_EQ(F("DtfNmbTipo").AsString(), "Contrato laboral");
    EXPECT_EQ(F("DtfNmbEmpleado").AsString(), "GARCIA LOPEZ ANA MARIA");
    EXPECT_EQ(F("DtfNmbDocumento").AsString(), "Contrato a término fijo");
    const QStringList sent = counting->opens.filter("DtsPTemporal");
    // The comparison is exact: one query per name, in the order of the three reads above, with
    // blanks and line breaks included. The employee query brings two columns, surname and first
    // name, which are shown joined by a blank.
    EXPECT_EQ(sent,
              QStringList({
                  "DtsPTemporal: Select NOM_TIPO from GN_DETID\n where COD_EMPR = :COD_EMPR  \n"
                  "   and COD_TIPO = :COD_TIPO  ",
                  "DtsPTemporal: Select APE_EMPL, NOM_EMPL from BI_EMPLE\n where COD_EMPR = :COD_EMPR  \n"
                  "   and COD_EMPL = :COD_EMPL  ",
                  "DtsPTemporal: Select NOM_DOCU from BI_DOCUM\n where COD_EMPR = :COD_EMPR  \n"
                  "   and COD_DOCU = :COD_DOCU  ",
              }));
    // A template without codes asks for nothing.
    counting->Reset();
    Pplad().First();
    EXPECT_EQ(F("DtfNmbTipo").AsString(), QString());
    EXPECT_EQ(F("DtfNmbEmpleado").AsString(), QString());
    EXPECT_EQ(counting->OpensOf("DtsPTemporal"), 0);
}

TEST_F(TemplateDetail, AChangedCodeShowsTheNewName) {
    OpenAt(2);
    Pplad().Edit();
    // The row came with type 1. Names must follow the codes while the edit is still open, without
    // a post: type 2 gives "Certificado laboral" and employee 1002 gives "RODRIGUEZ CARLOS".
    F("COD_TIPO").SetAsInteger(2);
    F("COD_GENE").SetAsFloat(1002);
    EXPECT_EQ(F("DtfNmbTipo").AsString(), "Certificado laboral");
    EXPECT_EQ(F("DtfNmbEmpleado").AsString(), "RODRIGUEZ CARLOS");
    // Going back to the original code must bring back its name, not leave the one looked up last.
    F("COD_TIPO").SetAsInteger(1);
    EXPECT_EQ(F("DtfNmbTipo").AsString(), "Contrato laboral");
    Pplad().Cancel();
    // Writing the code the row came with (as a bound edit does on posting) asks for nothing.
    Pplad().Edit();
    counting->Reset();
    F("COD_TIPO").SetAsInteger(1);
    EXPECT_EQ(F("DtfNmbTipo").AsString(), "Contrato laboral");
    EXPECT_EQ(counting->OpensOf("DtsPTemporal"), 0);
    Pplad().Cancel();
    // The first edit had changed the employee to 1002 and was cancelled, so the name has to return
    // together with the code.
    EXPECT_EQ(F("DtfNmbEmpleado").AsString(), "GARCIA LOPEZ ANA MARIA");
}

TEST_F(TemplateDetail, CompanyNameFromTheFormsCompanyList) {
    data::DataSet companies(QStringLiteral("CdsGnEmpre"));
    companies.AddField("COD_EMPR", wire::FieldType::ftSmallint);
    companies.AddField("NOM_EMPR", wire::FieldType::ftString, 80);
    companies.CreateDataSet();
    companies.Append();
    companies.FieldByName("COD_EMPR").SetAsInteger(1);
    companies.FieldByName("NOM_EMPR").SetAsString("Morvik Demostración S.A.");
    companies.Post();
    // The list is handed over before the template is opened; the row's COD_EMPR, 1, then finds its
    // name in it.
    dtm->SetCompanyList(&companies);
    OpenAt(2);
    EXPECT_EQ(F("DtfNmbEmpresa").AsString(), "Morvik Demostración S.A.");
    // The list is local and is destroyed when the test ends, while dtm belongs to the fixture.
    // Detaching it keeps dtm from reaching a set that is gone.
    dtm->SetCompanyList(nullptr);
}

TEST_F(TemplateDetail, StageResponsibleName) {
    OpenAt(2);
    auto& stages = dtm->SClntGnDfadc;
    ASSERT_EQ(stages.RecordCount(), 2);
    stages.First();
    EXPECT_EQ(stages.FieldByName("DtfNmbEmpleado").AsString(), "RODRIGUEZ CARLOS");
    stages.Next();
    EXPECT_EQ(stages.FieldByName("DtfNmbEmpleado").AsString(), "PEREZ GOMEZ JORGE");
    // No employee: the two empty parts and their blank. No code: no request.
    stages.Append();
    counting->Reset();
    EXPECT_EQ(stages.FieldByName("DtfNmbEmpleado").AsString(), QString());
    EXPECT_EQ(counting->OpensOf("DtsPTemporal"), 0);
    // A code that matches no employee differs from no code at all: it yields " ", the blank
    // between two empty parts, where a null code yields an empty string.
    stages.FieldByName("COD_RTFA").SetAsFloat(999999);
    EXPECT_EQ(stages.FieldByName("DtfNmbEmpleado").AsString(), " ");
    stages.Cancel();
}

TEST_F(TemplateDetail, NewStageAndImageRowsTakeTheTemplateAndTheStamp) {
    OpenAt(1);
    for (data::SClientDataSet* ds : {&dtm->SClntGnDfadc, &dtm->SClntDtStGnGrpla}) {
        SCOPED_TRACE(ds->Name().toStdString());
        ds->Append();
        EXPECT_EQ(ds->FieldByName("COD_EMPR").AsInteger(), 1);
        EXPECT_EQ(ds->FieldByName("COD_PPLA").AsInteger(), 1);
        EXPECT_EQ(ds->FieldByName("ACT_ESTA").AsString(), "A");
        EXPECT_EQ(ds->FieldByName("ACT_USUA").AsString(), "PRUEBA");
        // The difference is signed, so its absolute value is taken; the stamp may lie up to 119
        // seconds on either side of the local clock.
        EXPECT_LT(std::abs(ds->FieldByName("ACT_HORA").AsDateTime().secsTo(QDateTime::currentDateTime())),
                  120);
    }
    auto& stage = dtm->SClntGnDfadc;
    EXPECT_TRUE(stage.FieldByName("SEC_ETFA").IsNull());
    EXPECT_TRUE(stage.FieldByName("NOM_ETFA").IsNull());
    try {
        // The refusal names the field by its label, 'Secuencial Etapa', not by SEC_ETFA. The row
        // stays in insert, which is why the values below can be filled in and the same row posted
        // again.
        stage.Post();
        FAIL() << "posted without sequence";
    } catch (const morvik::EDatabaseError& e) {
        EXPECT_EQ(e.Message(), "El campo 'Secuencial Etapa' debe tener un valor");
    }
    stage.FieldByName("SEC_ETFA").SetAsInteger(1);
    stage.FieldByName("NOM_ETFA").SetAsString("Visto bueno");
    stage.FieldByName("COD_RTFA").SetAsFloat(1002);
    stage.Post();
    EXPECT_EQ(Stages(1), 1);
}

TEST_F(TemplateDetail, BorrarEtapasDeletesOnTheServerAtOnce) {
    OpenAt(2);
    EXPECT_TRUE(dtm->BorrarEtapas());
    EXPECT_EQ(Stages(2), 0);
    // BorrarEtapas works on the server and leaves the loaded rows alone: 0 stages stored, 2 still
    // in the set.
    EXPECT_EQ(dtm->SClntGnDfadc.RecordCount(), 2); // shown until reopened
    OpenAt(1);
    EXPECT_TRUE(dtm->BorrarEtapas()); // a template without stages
}

TEST_F(TemplateDetail, DeleteGuardAndCascade) {
    OpenAt(2);
    try {
        Pplad().Delete();
        FAIL() << "deleted a template with permissions";
    } catch (const morvik::EMorvikError& e) {
        EXPECT_EQ(e.Message(), "La plantilla seleccionada tiene permisos asociados...");
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 2"), 1);
    // A refused delete must also leave the cursor on the template, not just the stored row.
    EXPECT_EQ(Pplad().FieldByName("COD_PPLA").AsInteger(), 2);

    // Removes the permissions directly on the server. The following Delete passes without
    // reopening, so the check cannot rest on what was found the first time.
    server->Exec("DELETE FROM GN_PEPLA WHERE COD_EMPR = 1 AND COD_PPLA = 2");
    Pplad().Delete();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 2"), 0);
    EXPECT_EQ(Stages(2), 0);
    EXPECT_EQ(Images(2), 0);

    // Template 3 is the one with chosen fields, two of them, so it shows that GN_DPLAD rows go
    // with their template.
    OpenAt(3);
    Pplad().Delete();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM GN_DPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 3"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM GN_PPLAD WHERE COD_EMPR = 2"), 1); // another company untouched
}

TEST_F(TemplateDetail, AmountRoutinesReadTheCompanysCurrencyThroughQryTemporal) {
    // With no file at this path, the currency words have to come through the query passed in.
    qputenv("MORVIK_TEXTOS_INI", "/nonexistent/textos.ini");
    // Each company's words are read while the session works in it.
    auto& session = dynamic_cast<net::ClientConnection&>(*live);
    session.SetCompany(2);
    EXPECT_TRUE(EscribirMonto(2, &dtm->QryTemporal, 1).contains("DOLAR"))
        << EscribirMonto(2, &dtm->QryTemporal, 1).toStdString();
    // The same query set served company 2 just before; "PESOS" shows that its dollar words are not
    // reused.
    session.SetCompany(1);
    EXPECT_TRUE(EscribirMonto(1, &dtm->QryTemporal, 2).contains("PESOS"));
    // The environment belongs to the whole process, so a value left behind would reach the tests
    // that run afterwards.
    qunsetenv("MORVIK_TEXTOS_INI");
}
