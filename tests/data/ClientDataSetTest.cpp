#include "platform/data/ClientDataSet.h"
#include "FakeConnection.h"
#include "QtPrint.h"

#include <gtest/gtest.h>

using namespace data;
using morvik::EDatabaseError;

namespace {

FakeConnection MakeServer() {
    FakeConnection c;
    c.tables["DtsP"].fields = {{"COD", FieldType::ftInteger, 0, true, false, true},
                               {"NOM", FieldType::ftString, 20, false, false, false},
                               {"EXTRA", FieldType::ftString, 20, false, true, false}};
    c.tables["DtsP"].rows = {{1, "uno", "x"}, {2, "dos", "y"}};
    return c;
}

} // namespace

TEST(ClientDataSetOpen, DefaultFieldsComeTypedFromTheProvider) {
    FakeConnection server = MakeServer();
    ClientDataSet ds("Cds");
    ds.SetProviderName("DtsP");
    ds.SetRemoteServer(&server);
    ds.Open();
    ASSERT_EQ(ds.FieldCount(), 3);
    EXPECT_EQ(ds.FieldByName("cod").DataType(), FieldType::ftInteger);
    EXPECT_TRUE(ds.FieldByName("COD").Required());
    EXPECT_EQ(ds.RecordCount(), 2);
    EXPECT_EQ(ds.FieldByName("NOM").AsString(), "uno");
}

TEST(ClientDataSetOpen, PersistentFieldsMapByNameAndAbsentColumnsStayUnbound) {
    FakeConnection server = MakeServer();
    ClientDataSet ds("Cds");
    ds.SetProviderName("DtsP");
    ds.SetRemoteServer(&server);
    ds.AddField("NOM", FieldType::ftString, 20);
    ds.AddField("COD", FieldType::ftSmallint);
    ds.AddField("NOM_TIPO", FieldType::ftString, 150);
    ds.Open();
    EXPECT_EQ(ds.FieldCount(), 3); // EXTRA is not a persistent field
    EXPECT_EQ(ds.FieldByName("COD").AsInteger(), 1);
    EXPECT_TRUE(ds.FieldByName("COD").Bound());
    EXPECT_FALSE(ds.FieldByName("NOM_TIPO").Bound());
    EXPECT_TRUE(ds.FieldByName("NOM_TIPO").IsNull());
}

TEST(ClientDataSetOpen, AFailingOpenLeavesTheSetClosed) {
    FakeConnection server;
    ClientDataSet ds("Cds");
    ds.SetProviderName("Nada");
    ds.SetRemoteServer(&server);
    EXPECT_THROW(ds.Open(), EDatabaseError);
    EXPECT_FALSE(ds.Active());
    ClientDataSet noServer("Sin");
    noServer.SetProviderName("DtsP");
    EXPECT_THROW(noServer.Open(), EDatabaseError);
}

TEST(ClientDataSetParams, CommandTextSyncsParamsKeepingValues) {
    ClientDataSet ds("Tmp");
    ds.SetSQL(
        {"Select NOM_TIPO from GN_DETID", " where COD_EMPR = :COD_EMPR  ", "   and COD_TIPO = :COD_TIPO  "});
    ASSERT_EQ(ds.GetParams().Count(), 2);
    ds.ParamByName("cod_empr").SetAsSmallInt(3);
    ds.SetCommandText("select 'a:b' x, y::text from T where COD_EMPR = :COD_EMPR -- :COMENTARIO");
    ASSERT_EQ(ds.GetParams().Count(), 1);
    EXPECT_EQ(ds.ParamByName("COD_EMPR").AsInteger(), 3);
    EXPECT_EQ(ds.ParamByName("COD_EMPR").DataType(), FieldType::ftSmallint);
    EXPECT_THROW(ds.ParamByName("COD_TIPO"), EDatabaseError);
    EXPECT_EQ(ds.SQL().size(), 1);
}

TEST(SClientDataSetApply, EachPostAndDeleteReachesTheProviderAtOnce) {
    FakeConnection server = MakeServer();
    SClientDataSet ds("Qry");
    ds.SetProviderName("DtsP");
    ds.SetRemoteServer(&server);
    ds.Open();
    ds.Append();
    ds.FieldByName("COD").SetAsInteger(3);
    ds.FieldByName("NOM").SetAsString("tres");
    ds.Post();
    ASSERT_EQ(server.applied.size(), 1);
    EXPECT_EQ(server.applied[0].changes[0].kind, wire::ChangeKind::Insert);
    EXPECT_TRUE(server.applied[0].fields[2].readOnly); // EXTRA travels as read-only
    EXPECT_EQ(ds.ChangeCount(), 0);

    ds.First();
    ds.Edit();
    ds.FieldByName("NOM").SetAsString("UNO");
    ds.Post();
    const wire::RowChange& m = server.applied[1].changes[0];
    EXPECT_EQ(m.kind, wire::ChangeKind::Modify);
    EXPECT_EQ(m.original.value(1).toString(), "uno");
    EXPECT_EQ(m.current.value(1).toString(), "UNO");

    ds.Delete();
    EXPECT_EQ(server.applied[2].changes[0].kind, wire::ChangeKind::Delete);
    EXPECT_EQ(server.tables["DtsP"].rows.size(), 2);
}

TEST(SClientDataSetApply, ARefusedPostLeavesTheRowToCorrectAndPostAgainOrCancel) {
    FakeConnection server = MakeServer();
    SClientDataSet ds("Qry");
    ds.SetProviderName("DtsP");
    ds.SetRemoteServer(&server);
    ds.Open();
    server.refuseWith = {"Violación de clave primaria"};
    ds.Append();
    ds.FieldByName("COD").SetAsInteger(1);
    ds.FieldByName("NOM").SetAsString("repetido");
    try {
        ds.Post();
        FAIL() << "the refusal must surface";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), QString::fromUtf8("Violación de clave primaria"));
    }
    // Still being inserted, nothing typed lost, nothing waiting in the log.
    EXPECT_EQ(ds.State(), data::DataSetState::dsInsert);
    EXPECT_TRUE(ds.Modified());
    EXPECT_EQ(ds.ChangeCount(), 0);
    EXPECT_EQ(ds.FieldByName("NOM").AsString(), "repetido");
    // The user corrects the row and posts again: one insert with the new values.
    ds.FieldByName("COD").SetAsInteger(9);
    ds.Post();
    EXPECT_EQ(ds.State(), data::DataSetState::dsBrowse);
    EXPECT_EQ(ds.ChangeCount(), 0);
    const wire::RowChange& sent = server.applied.last().changes.last();
    EXPECT_EQ(sent.kind, wire::ChangeKind::Insert);
    EXPECT_EQ(sent.current.value(0).toInt(), 9);
    EXPECT_EQ(server.applied.last().changes.size(), 1);

    // A refused change of a stored row stays in editing; cancelling restores it as stored.
    server.refuseWith = {"Conflicto"};
    ds.First();
    ds.Edit();
    ds.FieldByName("NOM").SetAsString("otro");
    EXPECT_THROW(ds.Post(), EDatabaseError);
    EXPECT_EQ(ds.State(), data::DataSetState::dsEdit);
    EXPECT_EQ(ds.ChangeCount(), 0);
    ds.Cancel();
    EXPECT_EQ(ds.FieldByName("NOM").AsString(), "uno");
    const int rows = ds.RecordCount();
    server.refuseWith = {"Violación de clave primaria"};
    ds.Append();
    ds.FieldByName("COD").SetAsInteger(1);
    EXPECT_THROW(ds.Post(), EDatabaseError);
    ds.Cancel();
    EXPECT_EQ(ds.RecordCount(), rows);
    EXPECT_EQ(ds.ChangeCount(), 0);
}

TEST(SClientDataSetApply, ARefusedDeleteShowsTheRowAgain) {
    FakeConnection server = MakeServer();
    SClientDataSet ds("Qry");
    ds.SetProviderName("DtsP");
    ds.SetRemoteServer(&server);
    ds.Open();
    server.refuseWith = {"La plantilla seleccionada tiene permisos asociados..."};
    EXPECT_THROW(ds.Delete(), EDatabaseError);
    EXPECT_EQ(ds.RecordCount(), 2);
    EXPECT_EQ(ds.FieldByName("COD").AsInteger(), 1);
    EXPECT_EQ(ds.ChangeCount(), 0);
}

TEST(ClientDataSetApply, ManualApplyWithAnyErrorLimitAndCancelUpdates) {
    FakeConnection server = MakeServer();
    SClientDataSet ds("Qry");
    ds.AutoApply = false;
    ds.SetProviderName("DtsP");
    ds.SetRemoteServer(&server);
    ds.Open();
    ds.Edit();
    ds.FieldByName("NOM").SetAsString("cambiado");
    ds.Post();
    ds.Last();
    ds.Delete();
    EXPECT_EQ(ds.ChangeCount(), 2);
    EXPECT_TRUE(server.applied.isEmpty());
    ds.CancelUpdates();
    EXPECT_EQ(ds.RecordCount(), 2);
    ds.First();
    EXPECT_EQ(ds.FieldByName("NOM").AsString(), "uno");

    ds.Edit();
    ds.FieldByName("NOM").SetAsString("otra vez");
    ds.Post();
    ds.ApplyOptions()["EjecutarSQL"] = QVariantList{QVariantList{"Delete ...", 1, 2}};
    EXPECT_EQ(ds.ApplyUpdates(-1), 0);
    EXPECT_EQ(server.applied.last().maxErrors, -1);
    EXPECT_TRUE(server.applied.last().options.contains("EjecutarSQL"));
    EXPECT_TRUE(ds.ApplyOptions().isEmpty());
}

TEST(ClientDataSetApply, TheLogKeepsOneChangeARowThroughEditsDeletesAndNewRows) {
    FakeConnection server = MakeServer();
    SClientDataSet ds("Qry");
    ds.AutoApply = false;
    ds.SetProviderName("DtsP");
    ds.SetRemoteServer(&server);
    ds.Open();
    auto setNom = [&](const char* nom) {
        ds.Edit();
        ds.FieldByName("NOM").SetAsString(nom);
        ds.Post();
    };
    auto append = [&](int cod, const char* nom) {
        ds.Append();
        ds.FieldByName("COD").SetAsInteger(cod);
        ds.FieldByName("NOM").SetAsString(nom);
        ds.Post();
    };
    ds.First();
    setNom("dos veces");
    setNom("tres");
    append(5, "efímera");
    ds.Delete(); // an insert never sent: forgotten
    ds.First();
    ds.Next();
    setNom("editada");
    ds.Delete(); // the stored row goes with the values the server holds
    append(7, "nueva");
    setNom("nueva otra vez");
    ASSERT_EQ(ds.ChangeCount(), 3);
    ds.ApplyUpdates(0);
    const QList<wire::RowChange>& sent = server.applied.last().changes;
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[0].kind, wire::ChangeKind::Modify);
    EXPECT_EQ(sent[0].original.value(1).toString(), "uno");
    EXPECT_EQ(sent[0].current.value(1).toString(), "tres");
    EXPECT_EQ(sent[1].kind, wire::ChangeKind::Delete);
    EXPECT_EQ(sent[1].original.value(1).toString(), "dos");
    EXPECT_EQ(sent[2].kind, wire::ChangeKind::Insert);
    EXPECT_EQ(sent[2].current.value(1).toString(), "nueva otra vez");
    EXPECT_EQ(ds.ChangeCount(), 0);
}
