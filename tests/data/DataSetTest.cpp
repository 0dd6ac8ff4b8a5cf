#include "platform/data/DataSet.h"
#include "QtPrint.h"
#include "platform/data/DataSource.h"
#include "platform/rt/Errors.h"

#include <gtest/gtest.h>

using namespace data;
using morvik::EDatabaseError;

namespace {

// A small in-memory table of codes and names, with every event recorded.
struct Fixture {
    DataSet ds{"Qry"};
    QStringList log;

    Fixture() {
        ds.AddField("COD", FieldType::ftInteger).SetRequired(true);
        ds.FieldByName("COD").SetDisplayLabel(QStringLiteral("Código"));
        ds.AddField("NOM", FieldType::ftString, 10);
        auto rec = [this](const char* name) { return [this, name](DataSet&) { log << name; }; };
        ds.BeforeOpen = rec("BeforeOpen");
        ds.AfterOpen = rec("AfterOpen");
        ds.BeforeInsert = rec("BeforeInsert");
        ds.OnNewRecord = rec("OnNewRecord");
        ds.AfterInsert = rec("AfterInsert");
        ds.BeforeEdit = rec("BeforeEdit");
        ds.AfterEdit = rec("AfterEdit");
        ds.BeforePost = rec("BeforePost");
        ds.AfterPost = rec("AfterPost");
        ds.BeforeCancel = rec("BeforeCancel");
        ds.AfterCancel = rec("AfterCancel");
        ds.BeforeDelete = rec("BeforeDelete");
        ds.AfterDelete = rec("AfterDelete");
        ds.BeforeScroll = rec("BeforeScroll");
        ds.AfterScroll = rec("AfterScroll");
        ds.CreateDataSet();
        log.clear();
    }

    void Add(int cod, const QString& nom) {
        ds.Append();
        ds.FieldByName("COD").SetAsInteger(cod);
        ds.FieldByName("NOM").SetAsString(nom);
        ds.Post();
    }
};

} // namespace

TEST(DataSetEvents, EachOperationFiresItsEventsInTheClassicOrder) {
    Fixture f;
    f.Add(1, "uno");
    EXPECT_EQ(f.log.join(","),
              "BeforeInsert,BeforeScroll,OnNewRecord,AfterInsert,AfterScroll,BeforePost,AfterPost");

    f.log.clear();
    f.ds.Edit();
    f.ds.FieldByName("NOM").SetAsString("UNO");
    f.ds.Post();
    EXPECT_EQ(f.log.join(","), "BeforeEdit,AfterEdit,BeforePost,AfterPost");

    f.log.clear();
    f.ds.Edit();
    f.ds.Cancel();
    EXPECT_EQ(f.log.join(","), "BeforeEdit,AfterEdit,BeforeCancel,AfterCancel");

    f.log.clear();
    f.ds.Delete();
    EXPECT_EQ(f.log.join(","), "BeforeDelete,BeforeScroll,AfterDelete,AfterScroll");
}

TEST(DataSetEvents, NavigationScrollsOnlyWhenTheRowChanges) {
    Fixture f;
    f.Add(1, "a");
    f.Add(2, "b");
    f.log.clear();
    f.ds.First();
    f.ds.Prior(); // already first: no scroll
    f.ds.Next();
    f.ds.Next(); // already last: no scroll, Eof
    EXPECT_EQ(f.log.join(","), "BeforeScroll,AfterScroll,BeforeScroll,AfterScroll");
    EXPECT_TRUE(f.ds.Eof());
    EXPECT_EQ(f.ds.RecNo(), 2);
}

TEST(DataSetEvents, OpenFiresAfterOpenThenAfterScroll) {
    DataSet ds("T");
    ds.AddField("A", FieldType::ftInteger);
    QStringList log;
    ds.AfterOpen = [&](DataSet&) { log << "AfterOpen"; };
    ds.AfterScroll = [&](DataSet&) { log << "AfterScroll"; };
    ds.Open();
    EXPECT_EQ(log.join(","), "AfterOpen,AfterScroll");
}

TEST(DataSetEvents, AssigningAHandlerTwiceRunsItOnce) {
    Fixture f;
    int runs = 0;
    auto handler = [&](DataSet&) { ++runs; };
    f.ds.BeforePost = handler;
    f.ds.BeforePost = handler;
    f.Add(1, "x");
    EXPECT_EQ(runs, 1);
}

TEST(DataSetStates, RefusalsOfOperationsOutOfState) {
    Fixture f;
    EXPECT_THROW(f.ds.Post(), EDatabaseError); // browse
    EXPECT_THROW(f.ds.Edit(), EDatabaseError); // empty set
    EXPECT_THROW(f.ds.Delete(), EDatabaseError);
    f.Add(1, "x");
    EXPECT_THROW(f.ds.FieldByName("NOM").SetAsString("y"), EDatabaseError); // browse: not editable
    f.ds.Close();
    EXPECT_THROW(f.ds.First(), EDatabaseError);
    EXPECT_EQ(f.ds.State(), DataSetState::dsInactive);
}

TEST(DataSetStates, RequiredFieldNamesItsDisplayLabelAndKeepsTheRowInInsert) {
    Fixture f;
    f.ds.Append();
    f.ds.FieldByName("NOM").SetAsString("sin código");
    try {
        f.ds.Post();
        FAIL() << "post must be refused";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), QString::fromUtf8("El campo 'Código' debe tener un valor"));
    }
    EXPECT_EQ(f.ds.State(), DataSetState::dsInsert);
    EXPECT_EQ(f.ds.FieldByName("NOM").AsString(), QString::fromUtf8("sin código"));
    f.ds.FieldByName("COD").SetAsInteger(7);
    f.ds.Post();
    EXPECT_EQ(f.ds.RecordCount(), 1);
}

TEST(DataSetStates, NewRecordDefaultsAloneDoNotCountAsAModification) {
    Fixture f;
    f.Add(1, "a");
    f.ds.OnNewRecord = [](DataSet& d) { d.FieldByName("NOM").SetAsString("defecto"); };
    f.ds.Append();
    EXPECT_FALSE(f.ds.Modified());
    f.ds.First(); // leaving an untouched new row cancels it
    EXPECT_EQ(f.ds.RecordCount(), 1);
    f.ds.Edit();
    f.ds.FieldByName("NOM").SetAsString("cambio");
    f.ds.Last(); // leaving a changed row posts it
    EXPECT_EQ(f.ds.State(), DataSetState::dsBrowse);
    f.ds.First();
    EXPECT_EQ(f.ds.FieldByName("NOM").AsString(), "cambio");
}

TEST(DataSetStates, CancelRestoresTheRowAndDropsAnInsert) {
    Fixture f;
    f.Add(1, "a");
    f.ds.Edit();
    f.ds.FieldByName("NOM").SetAsString("b");
    EXPECT_EQ(f.ds.FieldByName("NOM").OldValue().toString(), "a");
    f.ds.Cancel();
    EXPECT_EQ(f.ds.FieldByName("NOM").AsString(), "a");
    f.ds.Insert();
    EXPECT_EQ(f.ds.RecordCount(), 1);
    f.ds.Cancel();
    EXPECT_EQ(f.ds.RecordCount(), 1);
    EXPECT_EQ(f.ds.FieldByName("COD").AsInteger(), 1);
}

TEST(DataSetStates, AFailingNewRecordHandlerLeavesNoRow) {
    Fixture f;
    f.ds.OnNewRecord = [](DataSet&) { throw morvik::EMorvikError("no"); };
    EXPECT_THROW(f.ds.Append(), morvik::EMorvikError);
    EXPECT_EQ(f.ds.State(), DataSetState::dsBrowse);
    EXPECT_TRUE(f.ds.IsEmpty());
}

TEST(DataSetFields, ValuesAreTypedAndConversionsAreChecked) {
    DataSet ds("T");
    ds.AddField("S", FieldType::ftString, 3);
    ds.AddField("I", FieldType::ftSmallint);
    ds.AddField("F", FieldType::ftFloat);
    ds.AddField("D", FieldType::ftDateTime);
    ds.CreateDataSet();
    ds.Append();
    ds.FieldByName("s").SetAsString("abcdef"); // case-insensitive name; truncated to the width
    EXPECT_EQ(ds.FieldByName("S").AsString(), "abc");
    ds.FieldByName("I").SetAsString(" 42 ");
    EXPECT_EQ(ds.FieldByName("I").AsInteger(), 42);
    EXPECT_THROW(ds.FieldByName("I").SetAsString("4x"), morvik::EConvertError);
    EXPECT_THROW(ds.FieldByName("I").SetAsInteger(40000), morvik::EConvertError);
    EXPECT_EQ(ds.FieldByName("I").AsInteger(), 42); // a refused value loses nothing
    ds.FieldByName("F").SetAsString("2,5");
    EXPECT_DOUBLE_EQ(ds.FieldByName("F").AsFloat(), 2.5);
    ds.FieldByName("I").SetAsString("");
    EXPECT_TRUE(ds.FieldByName("I").IsNull());
    EXPECT_EQ(ds.FieldByName("I").AsInteger(), 0);
    ds.FieldByName("D").SetAsDateTime(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
    EXPECT_DOUBLE_EQ(ds.FieldByName("D").AsFloat(), 46024 + (3 * 3600 + 4 * 60 + 5) / 86400.0);
    EXPECT_THROW(ds.FieldByName("NADA"), EDatabaseError);
    EXPECT_EQ(ds.FindField("NADA"), nullptr);
}

TEST(DataSetFields, OnValidateRefusesAValueAndOnChangeFollows) {
    Fixture f;
    QStringList seen;
    f.ds.FieldByName("NOM").OnValidate = [](Field& fl) {
        if (fl.AsString() == "malo") throw morvik::EMorvikError("valor malo");
    };
    f.ds.FieldByName("NOM").OnChange = [&](Field& fl) { seen << fl.AsString(); };
    f.ds.Append();
    f.ds.FieldByName("NOM").SetAsString("bueno");
    EXPECT_THROW(f.ds.FieldByName("NOM").SetAsString("malo"), morvik::EMorvikError);
    EXPECT_EQ(f.ds.FieldByName("NOM").AsString(), "bueno");
    EXPECT_EQ(seen, QStringList{"bueno"});
}

TEST(DataSetLocate, OptionsAndLookup) {
    Fixture f;
    f.Add(1, "Ana");
    f.Add(2, "Andres");
    f.Add(3, "Beto");
    struct Case {
        QString field;
        QVariant value;
        int options;
        bool found;
        int recNo;
    } cases[] = {
        {"NOM", "Beto", 0, true, 3},
        {"NOM", "beto", 0, false, 3},
        {"NOM", "beto", loCaseInsensitive, true, 3},
        {"NOM", "And", loPartialKey, true, 2},
        {"NOM", "and", loPartialKey | loCaseInsensitive, true, 2},
        {"NOM", "and", loPartialKey, false, 2},
        {"COD", "1", 0, true, 1},
        {"COD", 9, 0, false, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f.ds.Locate(c.field, c.value, c.options), c.found) << qPrintable(c.value.toString());
        EXPECT_EQ(f.ds.RecNo(), c.recNo) << qPrintable(c.value.toString());
    }
    EXPECT_TRUE(f.ds.Locate("COD;NOM", QVariantList{2, "Andres"}));
    EXPECT_EQ(f.ds.Lookup("COD", 3, "NOM").toString(), "Beto");
    EXPECT_EQ(f.ds.RecNo(), 2); // Lookup does not move
    EXPECT_FALSE(f.ds.Lookup("COD", 8, "NOM").isValid());
}

TEST(DataSetCalcFields, ComputedPerRowOnDemandAndAfterChanges) {
    DataSet ds("T");
    ds.AddField("COD", FieldType::ftInteger);
    ds.AddCalcField("DOBLE", FieldType::ftInteger);
    int calls = 0;
    ds.OnCalcFields = [&](DataSet& d) {
        ++calls;
        EXPECT_EQ(d.State(), DataSetState::dsCalcFields);
        d.FieldByName("DOBLE").SetAsInteger(d.FieldByName("COD").AsInteger() * 2);
    };
    ds.CreateDataSet();
    for (int i = 1; i <= 3; ++i) {
        ds.Append();
        ds.FieldByName("COD").SetAsInteger(i);
        ds.Post();
    }
    ds.First();
    EXPECT_EQ(ds.FieldByName("DOBLE").AsInteger(), 2);
    const int before = calls;
    EXPECT_EQ(ds.FieldByName("DOBLE").AsInteger(), 2); // cached
    EXPECT_EQ(calls, before);
    EXPECT_EQ(ds.ValueAt(2, ds.FieldByName("DOBLE")).toInt(), 6); // another row, cursor stays
    EXPECT_EQ(ds.RecNo(), 1);
    ds.Edit();
    ds.FieldByName("COD").SetAsInteger(10);
    EXPECT_EQ(ds.FieldByName("DOBLE").AsInteger(), 20); // recalculated while editing
}

TEST(DataSetCalcFields, LookupFieldTakesItsValueFromAnotherSetByKey) {
    DataSet empresas("CdsGnEmpre");
    empresas.AddField("COD_EMPR", FieldType::ftSmallint);
    empresas.AddField("NOM_EMPR", FieldType::ftString, 80);
    empresas.CreateDataSet();
    for (auto [c, n] : {std::pair{1, "Uno SA"}, std::pair{2, "Dos Ltda"}}) {
        empresas.Append();
        empresas.FieldByName("COD_EMPR").SetAsInteger(c);
        empresas.FieldByName("NOM_EMPR").SetAsString(n);
        empresas.Post();
    }
    DataSet plantillas("QryGnPplad");
    plantillas.AddField("COD_EMPR", FieldType::ftSmallint);
    plantillas.AddLookupField("DtfNmbEmpresa", FieldType::ftString, 80, empresas, "COD_EMPR", "COD_EMPR",
                              "NOM_EMPR");
    plantillas.CreateDataSet();
    plantillas.Append();
    plantillas.FieldByName("COD_EMPR").SetAsInteger(2);
    EXPECT_EQ(plantillas.FieldByName("DtfNmbEmpresa").AsString(), "Dos Ltda");
    plantillas.FieldByName("COD_EMPR").SetAsInteger(3);
    EXPECT_TRUE(plantillas.FieldByName("DtfNmbEmpresa").IsNull());
}

TEST(DataSetFieldDefs, ClearedFieldsAreRebuiltFromDefinitions) {
    DataSet ds("QryDQBE");
    ds.FieldDefs() = {{"A", FieldType::ftInteger, 0, false, false, false},
                      {"B", FieldType::ftString, 5, false, false, false}};
    ds.CreateDataSet();
    ASSERT_EQ(ds.FieldCount(), 2); // default fields from the definitions
    ds.Close();
    EXPECT_EQ(ds.FieldCount(), 0); // default fields go with the open that made them
    ds.ClearFields();
    Field& b = ds.CreateFieldFromDef(1);
    EXPECT_EQ(&ds.CreateFieldFromDef(1), &b); // idempotent
    b.SetDisplayLabel("Nombre");
    ds.CreateDataSet();
    EXPECT_EQ(ds.FieldCount(), 1);
    EXPECT_EQ(ds.Fields(0).DisplayName(), "Nombre");
}

TEST(DataSetSources, ControlsHearRecordFieldAndStateChanges) {
    Fixture f;
    DataSource src(&f.ds);
    QStringList heard;
    src.OnDataChange = [&](DataSource&, Field* fl) { heard << (fl ? fl->FieldName() : QString("*")); };
    src.OnStateChange = [&](DataSource&) { heard << "state"; };
    f.Add(1, "a");
    EXPECT_EQ(heard.join(","), "state,*,COD,NOM,state,*");
    heard.clear();
    f.ds.DisableControls();
    f.Add(2, "b");
    f.ds.First();
    EXPECT_EQ(heard.join(","), "state,state");
    f.ds.EnableControls();
    EXPECT_EQ(heard.join(","), "state,state,*");
}

namespace {

// Codes 1..n read `packet` rows at a time; counts the reads from the start.
class PacketSet : public DataSet {
public:
    PacketSet(int n, int packet) : DataSet("Lista"), m_n(n), m_packet(packet) { SetPacketed(true); }
    int opens = 0;
    int Held() { return int(Rows().size()); }

protected:
    QList<QVariantList> InternalOpen() override {
        ++opens;
        FieldDefs() = {{"COD", FieldType::ftInteger, 0, false, false, true}};
        m_next = 1;
        return InternalNextPacket();
    }
    QList<QVariantList> InternalNextPacket() override {
        QList<QVariantList> rows;
        for (; m_next <= m_n && rows.size() < m_packet; ++m_next)
            rows.append(QVariantList{m_next});
        return rows;
    }

private:
    int m_n, m_packet, m_next = 1;
};

} // namespace

TEST(DataSetPackets, AWalkSeesEveryRowOnceHoldingOnlyAPacket) {
    for (const auto& [n, packet] : {std::pair{0, 3}, {1, 3}, {3, 3}, {10, 3}, {1000, 7}}) {
        SCOPED_TRACE(n);
        PacketSet ds(n, packet);
        ds.Open();
        EXPECT_EQ(ds.IsEmpty(), n == 0);
        int expected = 0, most = 0;
        for (ds.First(); !ds.Eof(); ds.Next()) {
            ++expected;
            ASSERT_EQ(ds.FieldByName("COD").AsInteger(), expected);
            ASSERT_EQ(ds.RecNo(), expected);
            most = std::max(most, ds.Held());
        }
        EXPECT_EQ(expected, n);
        EXPECT_LE(most, packet + 1);
        // A second pass reads again from the start.
        ds.First();
        EXPECT_EQ(ds.RecNo(), n ? 1 : 0);
        if (n) {
            EXPECT_EQ(ds.FieldByName("COD").AsInteger(), 1);
        }
        EXPECT_EQ(ds.opens, n > packet ? 2 : 1);
    }
}

TEST(DataSetPackets, GoingBackReachesTheRowBeforeAPacketAndEarlierRowsByReadingAgain) {
    PacketSet ds(20, 4);
    ds.Open();
    ds.SetRecNo(9); // past two packets
    EXPECT_EQ(ds.FieldByName("COD").AsInteger(), 9);
    ds.Next();
    ds.SetRecNo(9); // a group's footer shows the row before the one that ended it
    EXPECT_EQ(ds.FieldByName("COD").AsInteger(), 9);
    EXPECT_EQ(ds.opens, 1);
    ds.SetRecNo(2);
    EXPECT_EQ(ds.FieldByName("COD").AsInteger(), 2);
    EXPECT_EQ(ds.opens, 2);
    ds.MoveBy(15);
    EXPECT_EQ(ds.RecNo(), 17);
    EXPECT_EQ(ds.MoveBy(-16), -16);
    EXPECT_EQ(ds.FieldByName("COD").AsInteger(), 1);
    ds.Last();
    EXPECT_EQ(ds.FieldByName("COD").AsInteger(), 20);
    EXPECT_TRUE(ds.Eof());
    // Rows it no longer holds cannot be written back.
    EXPECT_THROW(ds.Edit(), EDatabaseError);
    EXPECT_THROW(ds.Append(), EDatabaseError);
    EXPECT_THROW(ds.Delete(), EDatabaseError);
}
