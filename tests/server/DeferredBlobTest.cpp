// Layouts and signature images stay on the server until read: the open carries their size, a
// null stays null, the bytes come by the row's key under the open's own rules, and a dataset
// fetches once, on the first read, and never writes a blob back that it did not read.
#include "tests/server/ServerFixture.h"

#include "platform/data/ClientDataSet.h"
#include "platform/rt/Errors.h"

#include <QBuffer>

using morvik::EDatabaseError;
using wire::FieldType;

namespace {

// Counts what reaches the server.
struct CountingConnection : net::Connection {
    explicit CountingConnection(net::Connection& live) : inner(live) {}
    net::Connection& inner;
    int opens = 0, applies = 0, fetches = 0;
    wire::ResultSet Open(const QString& p, const QString& text, const wire::ParamList& params) override {
        ++opens;
        return inner.Open(p, text, params);
    }
    wire::ApplyResult Apply(const wire::ApplyRequest& r) override {
        ++applies;
        return inner.Apply(r);
    }
    QVariant Call(const QString& m, QVariantList& args) override { return inner.Call(m, args); }
    QVariant FetchBlob(const QString& p, const QString& column, const wire::ParamList& key) override {
        ++fetches;
        return inner.FetchBlob(p, column, key);
    }
};

wire::ParamList Key(int empr, int ppla) {
    return {{QStringLiteral("COD_EMPR"), FieldType::ftSmallint, empr},
            {QStringLiteral("COD_PPLA"), FieldType::ftInteger, ppla}};
}

QString ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EDatabaseError& e) {
        return e.Message();
    }
    return QStringLiteral("<no error>");
}

class DeferredBlobTest : public servertest::BackendTest {
protected:
    const QString kTemplates = QStringLiteral("DtsPGnPplad");
    const QByteArray kLayout =
        QByteArray("<?xml version=\"1.0\"?><TfrxReport>") + QByteArray(4000, 'x') + "</TfrxReport>";

    void InsertTemplate(int code, const QVariant& layout) {
        server->Exec(QStringLiteral("INSERT INTO GN_PPLAD (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_PPLA, "
                                    "NOM_PPLA, PLA_PPLA, MAN_FLWT)"
                                    " VALUES ('DEMO', :H, 'A', 1, :C, :N, :L, 'N')"),
                     {{QStringLiteral("H"), QDateTime(QDate(2026, 2, 1), QTime(9, 0))},
                      {QStringLiteral("C"), code},
                      {QStringLiteral("N"), QStringLiteral("Plantilla %1").arg(code)},
                      {QStringLiteral("L"), layout}});
    }
    QByteArray StoredLayout(int code) {
        return server
            ->Scalar(QStringLiteral("SELECT PLA_PPLA FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = %1")
                         .arg(code)
                         .toUtf8()
                         .constData())
            .toByteArray();
    }
    // The template list as the module opens it, with the fields of the open.
    void OpenList(data::ClientDataSet& ds, net::Connection& c) {
        ds.SetProviderName(kTemplates);
        ds.SetRemoteServer(&c);
        ds.Open();
    }
};

TEST_P(DeferredBlobTest, TheOpenCarriesSizesAndNullsAndTheFetchGivesTheBytes) {
    InsertTemplate(70, kLayout);
    InsertTemplate(71, QVariant());
    const wire::ResultSet rs = demo->Open(kTemplates, QString(), {});
    const int col = rs.IndexOf(QStringLiteral("PLA_PPLA")), code = rs.IndexOf(QStringLiteral("COD_PPLA"));
    EXPECT_EQ(rs.fields[col].type, FieldType::ftBlob);
    bool sawLayout = false, sawNull = false;
    for (const QVariantList& row : rs.rows) {
        const QVariant v = row[col];
        if (row[code].toInt() == 70) {
            ASSERT_TRUE(wire::IsDeferred(v));
            EXPECT_EQ(v.value<wire::DeferredBlob>().size, kLayout.size());
            sawLayout = true;
        }
        if (row[code].toInt() == 71) {
            EXPECT_FALSE(v.isValid() && !v.isNull());
            sawNull = true;
        }
        EXPECT_FALSE(v.metaType().id() == QMetaType::QByteArray) << "a layout travelled with the list";
    }
    EXPECT_TRUE(sawLayout && sawNull);
    EXPECT_EQ(demo->FetchBlob(kTemplates, QStringLiteral("PLA_PPLA"), Key(1, 70)).toByteArray(), kLayout);
    EXPECT_FALSE(demo->FetchBlob(kTemplates, QStringLiteral("PLA_PPLA"), Key(1, 71)).isValid());

    // The signature image of a template comes the same way.
    const wire::ParamList grpla = {{QStringLiteral("P_COD_EMPR"), FieldType::ftSmallint, 1},
                                   {QStringLiteral("P_COD_PPLA"), FieldType::ftInteger, 2}};
    const wire::ResultSet g = demo->Open(QStringLiteral("SPrvdrGnGrpla"), QString(), grpla);
    ASSERT_EQ(g.rows.size(), 1);
    EXPECT_TRUE(wire::IsDeferred(g.rows[0][g.IndexOf(QStringLiteral("GRA_DGST"))]));
    const QByteArray png =
        demo->FetchBlob(QStringLiteral("SPrvdrGnGrpla"), QStringLiteral("GRA_DGST"), Key(1, 2)).toByteArray();
    EXPECT_TRUE(png.startsWith("\x89PNG"));
    EXPECT_EQ(png.size(), g.rows[0][g.IndexOf(QStringLiteral("GRA_DGST"))].value<wire::DeferredBlob>().size);
}

TEST_P(DeferredBlobTest, TheFetchKeepsToWhatTheProviderServesAndToGrantedCompanies) {
    InsertTemplate(72, kLayout);
    struct Case {
        const char* provider;
        const char* column;
        wire::ParamList key;
        const char* error;
    };
    const QList<Case> cases = {
        {"DtsPGnPplad", "NOM_PPLA", Key(1, 72), "no entrega a pedido"}, // a column it delivers eagerly
        {"DtsPGnPplad", "HAS_CLAV", Key(1, 72), "no entrega a pedido"}, // not a column of its table
        {"DtsPGnEmpre",
         "BMP_REPO",
         {{QStringLiteral("COD_EMPR"), FieldType::ftSmallint, 1}},
         "no entrega a pedido"},
        {"DtsPGnPplad",
         "PLA_PPLA",
         {{QStringLiteral("COD_EMPR"), FieldType::ftSmallint, 1}},
         "Falta la columna llave COD_PPLA"},
        {"DtsPGnPplad", "PLA_PPLA",
         Key(1, 72) << wire::ParamValue{QStringLiteral("NOM_PPLA"), FieldType::ftString, QStringLiteral("x")},
         "no es un campo llave"},
        {"DtsPGnPplad", "PLA_PPLA", Key(3, 72), "no está autorizada"}, // a company not granted
        {"DtsPGnPplad", "PLA_PPLA", Key(2, 72),
         "no es la empresa de la sesión"}, // the list is the session company's
        {"SPrvdrGnGrpla", "GRA_DGST", Key(3, 2), "no está autorizada"},
        {"DtsPGnPplad", "PLA_PPLA", Key(1, 9999), "ya no existe"},
        {"NoSuchProvider", "PLA_PPLA", Key(1, 72), "no tiene el proveedor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.provider) + "." + c.column);
        const QString error =
            ErrorOf([&] { demo->FetchBlob(QLatin1String(c.provider), QLatin1String(c.column), c.key); });
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.error))) << error.toStdString();
    }
    // A user granted only company 1 gets nothing of company 2, whatever his session says.
    server->AddUser(QStringLiteral("solo1"), QStringLiteral("SOLO1"), QStringLiteral("clave-solo-1"), {1});
    auto solo = server->ConnectAs(QStringLiteral("solo1"), QStringLiteral("clave-solo-1"));
    EXPECT_TRUE(ErrorOf([&] {
                    solo->FetchBlob(QStringLiteral("SPrvdrGnGrpla"), QStringLiteral("GRA_DGST"), Key(2, 2));
                }).contains(QStringLiteral("no está autorizada")));
    EXPECT_EQ(solo->FetchBlob(kTemplates, QStringLiteral("PLA_PPLA"), Key(1, 72)).toByteArray(), kLayout);
}

TEST_P(DeferredBlobTest, APlaceholderIsNeverWrittenNorMatched) {
    InsertTemplate(73, kLayout);
    const wire::ResultSet rs = demo->Open(kTemplates, QString(), {});
    int row = -1;
    for (int i = 0; i < rs.rows.size(); ++i)
        if (rs.rows[i][rs.IndexOf(QStringLiteral("COD_PPLA"))].toInt() == 73) row = i;
    ASSERT_GE(row, 0);
    const int layout = rs.IndexOf(QStringLiteral("PLA_PPLA")), name = rs.IndexOf(QStringLiteral("NOM_PPLA"));
    auto modify = [&](const QVariant& originalLayout, const QVariant& currentLayout, const QString& newName) {
        wire::ApplyRequest req;
        req.provider = kTemplates;
        req.fields = rs.fields;
        wire::RowChange ch{wire::ChangeKind::Modify, rs.rows[row], rs.rows[row]};
        ch.original[layout] = originalLayout;
        ch.current[layout] = currentLayout;
        ch.current[name] = newName;
        req.changes.append(ch);
        return demo->Apply(req);
    };
    const QVariant placeholder = rs.rows[row][layout];
    // Unchanged: the other columns are written, the layout stays.
    EXPECT_EQ(modify(placeholder, placeholder, QStringLiteral("Renombrada")).errorCount, 0);
    EXPECT_EQ(StoredLayout(73), kLayout);
    // Changed from or to a placeholder: refused, nothing written.
    for (const auto& [before, after] :
         {std::pair{placeholder, QVariant(QByteArray("<TfrxReport>nuevo</TfrxReport>"))},
          std::pair{QVariant(kLayout), placeholder}}) {
        const wire::ApplyResult r = modify(before, after, QStringLiteral("Otra"));
        EXPECT_TRUE(r.errors.value(0).message.contains(QStringLiteral("no se leyó")))
            << r.errors.value(0).message.toStdString();
        EXPECT_EQ(StoredLayout(73), kLayout);
    }
    wire::ApplyRequest ins;
    ins.provider = kTemplates;
    ins.fields = rs.fields;
    QVariantList copy = rs.rows[row];
    copy[rs.IndexOf(QStringLiteral("COD_PPLA"))] = 74;
    ins.changes.append({wire::ChangeKind::Insert, {}, copy});
    EXPECT_EQ(demo->Apply(ins).errorCount, 1);
    EXPECT_EQ(server->Count("SELECT COUNT(*) FROM GN_PPLAD WHERE COD_PPLA = 74"), 0);
}

TEST_P(DeferredBlobTest, ADataSetTestsForNullWithoutAFetchAndFetchesOnceOnTheFirstRead) {
    InsertTemplate(75, kLayout);
    InsertTemplate(76, QVariant());
    CountingConnection c(*demo);
    data::ClientDataSet ds;
    OpenList(ds, c);
    data::Field& layout = ds.FieldByName(QStringLiteral("PLA_PPLA"));
    int withLayout = 0;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        if (!layout.IsNull()) ++withLayout;
        EXPECT_EQ(layout.DisplayText(), layout.IsNull() ? QString() : QStringLiteral("(BLOB)"));
    }
    EXPECT_GE(withLayout, 2);
    EXPECT_EQ(c.fetches, 0);

    ASSERT_TRUE(ds.Locate(QStringLiteral("COD_PPLA"), 75));
    EXPECT_EQ(layout.AsBytes(), kLayout);
    EXPECT_EQ(c.fetches, 1);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    layout.SaveToStream(out);
    EXPECT_EQ(out.data(), kLayout);
    EXPECT_EQ(layout.Value().toByteArray(), kLayout);
    EXPECT_EQ(layout.AsString(), QString::fromUtf8(kLayout));
    EXPECT_EQ(c.fetches, 1);
    ASSERT_TRUE(ds.Locate(QStringLiteral("COD_PPLA"), 76));
    EXPECT_TRUE(layout.AsBytes().isEmpty());
    EXPECT_EQ(c.fetches, 1);
}

TEST_P(DeferredBlobTest, ARowPostedWithoutReadingItsLayoutKeepsIt) {
    InsertTemplate(77, kLayout);
    CountingConnection c(*demo);
    data::ClientDataSet ds;
    OpenList(ds, c);
    ASSERT_TRUE(ds.Locate(QStringLiteral("COD_PPLA"), 77));
    ds.Edit();
    ds.FieldByName(QStringLiteral("NOM_PPLA")).SetAsString(QStringLiteral("Renombrada sin leer"));
    ds.Post();
    EXPECT_EQ(ds.ApplyUpdates(0), 0);
    EXPECT_EQ(c.fetches, 0);
    EXPECT_EQ(StoredLayout(77), kLayout);
    EXPECT_EQ(server->Scalar("SELECT NOM_PPLA FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 77").toString(),
              QStringLiteral("Renombrada sin leer"));

    // Deleting it needs no read either.
    ds.Delete();
    EXPECT_EQ(ds.ApplyUpdates(0), 0);
    EXPECT_EQ(c.fetches, 0);
    EXPECT_EQ(server->Count("SELECT COUNT(*) FROM GN_PPLAD WHERE COD_PPLA = 77"), 0);
}

TEST_P(DeferredBlobTest, ANewLayoutTravelsAsBytesAndStillMeetsAnotherUsersChange) {
    InsertTemplate(78, kLayout);
    CountingConnection c(*demo);
    data::ClientDataSet ds;
    OpenList(ds, c);
    ASSERT_TRUE(ds.Locate(QStringLiteral("COD_PPLA"), 78));
    // Edited key first: the read still finds the row by the key the server has.
    ds.Edit();
    ds.FieldByName(QStringLiteral("COD_PPLA")).SetAsInteger(79);
    ds.FieldByName(QStringLiteral("PLA_PPLA")).SetAsBytes("<TfrxReport>nuevo</TfrxReport>");
    EXPECT_EQ(c.fetches, 1); // the original, which the apply matches on
    EXPECT_EQ(ds.FieldByName(QStringLiteral("PLA_PPLA")).OldValue().toByteArray(), kLayout);
    ds.Post();
    EXPECT_EQ(ds.ApplyUpdates(0), 0);
    EXPECT_EQ(StoredLayout(79), QByteArray("<TfrxReport>nuevo</TfrxReport>"));

    // Read, then changed by another user: writing it is a conflict, not an overwrite.
    data::ClientDataSet stale;
    InsertTemplate(80, kLayout);
    OpenList(stale, c);
    ASSERT_TRUE(stale.Locate(QStringLiteral("COD_PPLA"), 80));
    EXPECT_EQ(stale.FieldByName(QStringLiteral("PLA_PPLA")).AsBytes(), kLayout);
    server->Exec(QStringLiteral("UPDATE GN_PPLAD SET PLA_PPLA = :L WHERE COD_PPLA = 80"),
                 {{QStringLiteral("L"), QByteArray("<otro/>")}});
    stale.Edit();
    stale.FieldByName(QStringLiteral("PLA_PPLA")).SetAsBytes("<TfrxReport Name=\"b\"/>");
    stale.Post();
    EXPECT_TRUE(
        ErrorOf([&] { stale.ApplyUpdates(0); }).contains(QStringLiteral("modificado por otro usuario")));
    EXPECT_EQ(StoredLayout(80), QByteArray("<otro/>"));
}

INSTANTIATE_TEST_SUITE_P(Backends, DeferredBlobTest,
                         ::testing::Values(std::string("sqlite"), std::string("postgres")),
                         servertest::BackendName);

} // namespace
