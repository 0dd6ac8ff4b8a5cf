// No layout is ever lost: every layout an update replaces is kept with who replaced it and when,
// in the update's own transaction; the history is read through its provider only and goes with
// its template.
#include "tests/server/ServerFixture.h"

#include "platform/data/ClientDataSet.h"
#include "platform/rt/Errors.h"
#include "server/Migrations.h"

using wire::FieldType;

namespace {

QString ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const morvik::Exception& e) {
        return e.Message();
    }
    return QStringLiteral("<no error>");
}

class LayoutHistoryTest : public servertest::BackendTest {
protected:
    static constexpr int kCode = 80;

    void SetUp() override {
        BackendTest::SetUp();
        if (!server) return;
        server->Exec(QStringLiteral("DELETE FROM GN_HPLAD WHERE COD_EMPR = 1 AND COD_PPLA = %1").arg(kCode),
                     {});
        server->Exec(QStringLiteral("DELETE FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = %1").arg(kCode),
                     {});
        server->Exec(
            QStringLiteral(
                "INSERT INTO GN_PPLAD (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_PPLA, NOM_PPLA, MAN_FLWT)"
                " VALUES ('DEMO', :H, 'A', 1, :C, 'Historia', 'N')"),
            {{QStringLiteral("H"), QDateTime(QDate(2026, 2, 1), QTime(9, 0))}, {QStringLiteral("C"), kCode}});
    }
    void Open(data::ClientDataSet& ds) {
        ds.SetProviderName(QStringLiteral("DtsPGnPplad"));
        ds.SetRemoteServer(demo);
        ds.Open();
        ASSERT_TRUE(ds.Locate(QStringLiteral("COD_PPLA"), kCode));
    }
    // One user's change of the layout, applied at once; returns the server's refusal, if any.
    QString Put(data::ClientDataSet& ds, const QByteArray& layout) {
        return ErrorOf([&] {
            data::Field& pla = ds.FieldByName(QStringLiteral("PLA_PPLA"));
            if (!pla.IsNull()) pla.AsBytes();
            ds.Edit();
            pla.SetAsBytes(layout);
            ds.Post();
            ds.ApplyUpdates(0);
        });
    }
    QList<QByteArray> History() {
        QList<QByteArray> out;
        data::ClientDataSet h;
        h.SetProviderName(QStringLiteral("DtsPGnHplad"));
        h.GetParams().CreateParam(FieldType::ftSmallint, QStringLiteral("PSM_COD_EMPR")).SetAsSmallInt(1);
        h.GetParams().CreateParam(FieldType::ftInteger, QStringLiteral("PIN_COD_PPLA")).SetAsInteger(kCode);
        h.SetRemoteServer(demo);
        h.Open();
        int expected = 1;
        for (h.First(); !h.Eof(); h.Next()) {
            EXPECT_EQ(h.FieldByName(QStringLiteral("NUM_VERS")).AsInteger(), expected++);
            EXPECT_EQ(h.FieldByName(QStringLiteral("USU_REEM")).AsString(), "DEMO");
            EXPECT_LT(std::abs(h.FieldByName(QStringLiteral("FEC_REEM"))
                                   .AsDateTime()
                                   .secsTo(QDateTime::currentDateTime())),
                      120);
            out << h.FieldByName(QStringLiteral("PLA_PPLA")).AsBytes();
        }
        return out;
    }
    qlonglong Rows() {
        return server->Count(
            QStringLiteral("SELECT COUNT(*) FROM GN_HPLAD WHERE COD_EMPR = 1 AND COD_PPLA = %1")
                .arg(kCode)
                .toUtf8()
                .constData());
    }
};

} // namespace

TEST_P(LayoutHistoryTest, EveryReplacedLayoutIsKeptInOrderAndAConflictKeepsNothing) {
    data::ClientDataSet ds;
    Open(ds);
    ASSERT_EQ(Put(ds, "<TfrxReport Name=\"uno\"/>"), "<no error>");
    EXPECT_TRUE(History().isEmpty()); // nothing was replaced
    ASSERT_EQ(Put(ds, "<TfrxReport Name=\"dos\"/>"), "<no error>");
    ASSERT_EQ(Put(ds, "<TfrxReport Name=\"tres\"/>"), "<no error>");
    EXPECT_EQ(History(), (QList<QByteArray>{"<TfrxReport Name=\"uno\"/>", "<TfrxReport Name=\"dos\"/>"}));

    // Another user's edit of what he read before: refused, and no history row for it.
    data::ClientDataSet stale;
    Open(stale);
    stale.FieldByName(QStringLiteral("PLA_PPLA")).AsBytes(); // what he is shown
    ASSERT_EQ(Put(ds, "<TfrxReport Name=\"cuatro\"/>"), "<no error>");
    EXPECT_TRUE(
        Put(stale, "<TfrxReport Name=\"de otro\"/>").contains(QStringLiteral("modificado por otro usuario")));
    EXPECT_EQ(History(), (QList<QByteArray>{"<TfrxReport Name=\"uno\"/>", "<TfrxReport Name=\"dos\"/>",
                                            "<TfrxReport Name=\"tres\"/>"}));

    // A change that leaves the layout alone adds nothing; the same bytes again neither.
    ErrorOf([&] {
        ds.Edit();
        ds.FieldByName(QStringLiteral("NOM_PPLA")).SetAsString(QStringLiteral("Otro nombre"));
        ds.Post();
        ds.ApplyUpdates(0);
    });
    ASSERT_EQ(Put(ds, "<TfrxReport Name=\"cuatro\"/>"), "<no error>");
    EXPECT_EQ(Rows(), 3);
}

TEST_P(LayoutHistoryTest, OnlyItsProviderReadsItAndNoClientWritesIt) {
    data::ClientDataSet ds;
    Open(ds);
    Put(ds, "<TfrxReport Name=\"uno\"/>");
    Put(ds, "<TfrxReport Name=\"dos\"/>");
    ASSERT_EQ(Rows(), 1);
    EXPECT_NE(ErrorOf([&] {
                  demo->Open(QStringLiteral("DtsPTemporal"), QStringLiteral("SELECT * FROM GN_HPLAD"), {});
              }),
              "<no error>");
    // Its provider writes nothing.
    data::ClientDataSet h;
    h.SetProviderName(QStringLiteral("DtsPGnHplad"));
    h.GetParams().CreateParam(FieldType::ftSmallint, QStringLiteral("PSM_COD_EMPR")).SetAsSmallInt(1);
    h.GetParams().CreateParam(FieldType::ftInteger, QStringLiteral("PIN_COD_PPLA")).SetAsInteger(kCode);
    h.SetRemoteServer(demo);
    h.Open();
    EXPECT_NE(ErrorOf([&] {
                  h.Delete();
                  h.ApplyUpdates(0);
              }),
              "<no error>");
    EXPECT_EQ(Rows(), 1);
    // A company not granted to the user is refused.
    EXPECT_NE(ErrorOf([&] {
                  demo->Open(QStringLiteral("DtsPGnHplad"), QString(),
                             {{QStringLiteral("PSM_COD_EMPR"), FieldType::ftSmallint, 9},
                              {QStringLiteral("PIN_COD_PPLA"), FieldType::ftInteger, kCode}});
              }),
              "<no error>");
}

TEST_P(LayoutHistoryTest, ADeletedTemplateTakesItsHistoryWithIt) {
    data::ClientDataSet ds;
    Open(ds);
    Put(ds, "<TfrxReport Name=\"uno\"/>");
    Put(ds, "<TfrxReport Name=\"dos\"/>");
    ASSERT_EQ(Rows(), 1);
    ds.Delete();
    ds.ApplyUpdates(0);
    EXPECT_EQ(Rows(), 0);
}

TEST_P(LayoutHistoryTest, AnOlderDatabaseGetsTheHistoryTableWithItsTemplatesKey) {
    server->Exec(QStringLiteral("DROP TABLE GN_HPLAD"), {});
    server->Exec(QStringLiteral("DELETE FROM SG_VERSI WHERE NUM_VERS >= 4"), {});
    server::Migrate(server->Database());
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(server->Count("SELECT MAX(NUM_VERS) FROM SG_VERSI"), server::CurrentSchemaVersion());
    data::ClientDataSet ds;
    Open(ds);
    Put(ds, "<TfrxReport Name=\"uno\"/>");
    Put(ds, "<TfrxReport Name=\"dos\"/>");
    EXPECT_EQ(Rows(), 1);
    // The history hangs from its template, whichever way the template goes.
    server->Exec(QStringLiteral("DELETE FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = %1").arg(kCode), {});
    EXPECT_EQ(Rows(), 0);
}

// A layout is run by everyone who opens its template: the server stores only what the engine
// reads, within the size limit, and says which template it refused.
TEST_P(LayoutHistoryTest, OnlyLayoutsAreStoredAndTheHistoryKeepsItsBound) {
    data::ClientDataSet ds;
    Open(ds);
    ASSERT_EQ(Put(ds, "<TfrxReport Name=\"uno\"/>"), "<no error>");
    QByteArray random(100000, '\0');
    for (int i = 0; i < random.size(); ++i)
        random[i] = char((i * 7919 + 13) % 251);
    const QByteArray oversize = "<TfrxReport Name=\"" + QByteArray(17 * 1024 * 1024, 'x') + "\"/>";
    for (const QByteArray& bad : {random, QByteArray("<?xml version=\"1.0\"?><html/>"), oversize}) {
        ds.Cancel();
        const QString error = Put(ds, bad);
        EXPECT_TRUE(error.contains(
            QStringLiteral("El diseño de la plantilla %1 de la empresa 1 no se guardó").arg(kCode)))
            << error.toStdString();
    }
    ds.Cancel();
    EXPECT_EQ(
        server
            ->Scalar(QStringLiteral("SELECT PLA_PPLA FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = %1")
                         .arg(kCode)
                         .toUtf8()
                         .constData())
            .toByteArray(),
        QByteArray("<TfrxReport Name=\"uno\"/>"));
    EXPECT_EQ(Rows(), 0);

    // The history keeps the 20 latest; the oldest go, the numbers stay.
    for (int i = 2; i <= 25; ++i)
        ASSERT_EQ(Put(ds, QStringLiteral("<TfrxReport Name=\"v%1\"/>").arg(i).toUtf8()), "<no error>");
    EXPECT_EQ(Rows(), 20);
    EXPECT_EQ(server->Count(
                  QStringLiteral("SELECT MIN(NUM_VERS) FROM GN_HPLAD WHERE COD_EMPR = 1 AND COD_PPLA = %1")
                      .arg(kCode)
                      .toUtf8()
                      .constData()),
              5);
}

INSTANTIATE_TEST_SUITE_P(Backends, LayoutHistoryTest,
                         ::testing::Values(std::string("sqlite"), std::string("postgres")),
                         servertest::BackendName);
