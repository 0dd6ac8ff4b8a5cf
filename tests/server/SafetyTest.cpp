// What a client may not do: statements that write or read beyond the business tables, other
// companies, and the limits of time and rows. Each refusal is an error and changes nothing.
#include "tests/server/ServerFixture.h"

#include "platform/rt/Errors.h"

#include <QFile>
#include <QTemporaryDir>

using morvik::EDatabaseError;
using wire::FieldType;

namespace {

class SafetyTest : public servertest::BackendTest {};

QString ErrorOf(net::Connection& c, const QString& provider, const QString& sql,
                const wire::ParamList& params = {}) {
    try {
        c.Open(provider, sql, params);
    } catch (const EDatabaseError& e) {
        return e.Message();
    }
    return QString();
}

TEST_P(SafetyTest, RefusedStatementsAreErrorsAndChangeNothing) {
    QTemporaryDir dir;
    const QString attached = dir.filePath(QStringLiteral("x.db")),
                  copy = dir.filePath(QStringLiteral("copy.db"));
    struct Case {
        const char* only; // a backend the statement is meant for, or nullptr
        QString sql;
    };
    const QList<Case> cases = {
        {nullptr, QStringLiteral("DELETE FROM GN_PPLAD")},
        {nullptr, QStringLiteral("INSERT INTO GN_DETID (COD_EMPR, COD_TIPO, NOM_TIPO) VALUES (1, 99, 'x')")},
        {nullptr, QStringLiteral("UPDATE GN_PPLAD SET NOM_PPLA = 'x'")},
        {nullptr, QStringLiteral("SELECT COD_TIPO FROM GN_DETID; DELETE FROM GN_PPLAD")},
        {nullptr, QStringLiteral("SELECT COD_TIPO FROM GN_DETID;\nSELECT * FROM SG_USUAR")},
        {nullptr, QStringLiteral("SELECT * FROM SG_USUAR")},
        {nullptr, QStringLiteral("SELECT HAS_TOKE FROM SG_TOKEN")},
        {nullptr, QStringLiteral("SELECT NOM_TIPO FROM GN_DETID WHERE EXISTS (SELECT 1 FROM SG_USUAR)")},
        {nullptr, QStringLiteral("SELECT * FROM GN_NOTAS")},
        {nullptr, QStringLiteral("CREATE TABLE T_X (A INTEGER)")},
        {nullptr, QStringLiteral("WITH d AS (DELETE FROM GN_PPLAD RETURNING COD_PPLA) SELECT * FROM d")},
        {nullptr, QStringLiteral("ATTACH DATABASE '%1' AS x").arg(attached)},
        {nullptr, QStringLiteral("PRAGMA writable_schema = 1")},
        {nullptr, QStringLiteral("VACUUM INTO '%1'").arg(copy)},
        {"sqlite", QStringLiteral("SELECT name FROM sqlite_master")},
        {"sqlite", QStringLiteral("SELECT load_extension('/tmp/x')")},
        {"postgres", QStringLiteral("SELECT pg_read_file('/etc/hostname')")},
        {"postgres", QStringLiteral("SELECT query_to_xml('select * from sg_usuar', true, true, '')")},
        {"postgres", QStringLiteral("SELECT set_config('role', 'plantillas', true), query_to_xml('select * "
                                    "from sg_usuar', true, true, '')")},
        {"postgres", QStringLiteral("DO $$ BEGIN DELETE FROM GN_PPLAD; END $$")},
    };
    const int64_t templates = server->Count("SELECT COUNT(*) FROM GN_PPLAD");
    const int64_t types = server->Count("SELECT COUNT(*) FROM GN_DETID");
    for (const Case& c : cases) {
        if (c.only && GetParam() != c.only) continue;
        for (const char* provider : {"DtsPTemporal", "DtsPDQBE"}) {
            SCOPED_TRACE(c.sql.toStdString() + " / " + provider);
            const QString error = ErrorOf(*demo, QLatin1String(provider), c.sql);
            EXPECT_FALSE(error.isEmpty()) << "the statement ran";
        }
    }
    EXPECT_EQ(server->Count("SELECT COUNT(*) FROM GN_PPLAD"), templates);
    EXPECT_EQ(server->Count("SELECT COUNT(*) FROM GN_DETID"), types);
    EXPECT_FALSE(QFile::exists(attached));
    EXPECT_FALSE(QFile::exists(copy));
    // The account tables keep only hashes.
    EXPECT_EQ(server->Count("SELECT COUNT(*) FROM SG_USUAR WHERE HAS_CLAV NOT LIKE '$argon2id$%'"), 0);
}

TEST_P(SafetyTest, FixedStatementsMustMatch) {
    EXPECT_FALSE(
        ErrorOf(*demo, QStringLiteral("DtsPGnPplad"), QStringLiteral("SELECT * FROM GN_PPLAD")).isEmpty());
    EXPECT_FALSE(
        ErrorOf(*demo, QStringLiteral("DtsPGnEmpre"), QStringLiteral("SELECT * FROM SG_USUAR")).isEmpty());
    EXPECT_FALSE(
        ErrorOf(*demo, QStringLiteral("SPrvdrGnDfadc"), QStringLiteral("Select * from GN_DFADC")).isEmpty());
    EXPECT_FALSE(ErrorOf(*demo, QStringLiteral("DtsPNoExiste"), QString()).isEmpty());
    EXPECT_FALSE(ErrorOf(*demo, QStringLiteral("DtsPTemporal"), QString()).isEmpty()); // nothing to run
}

TEST_P(SafetyTest, OnlyGrantedCompaniesAreReadOrWritten) {
    for (const char* name : {"PSM_COD_EMPR", "COD_EMPR", "P_COD_EMPR"}) {
        SCOPED_TRACE(name);
        const QString error = ErrorOf(
            *demo, QStringLiteral("DtsPTemporal"),
            QStringLiteral("SELECT NOM_TIPO FROM GN_DETID WHERE COD_EMPR = :%1").arg(QLatin1String(name)),
            {{QLatin1String(name), FieldType::ftSmallint, 3}});
        EXPECT_TRUE(error.contains(QStringLiteral("no está autorizada"))) << error.toStdString();
    }
    QVariantList args{
        QVariantList{QStringLiteral(
                         "Delete from GN_GRPLA WHERE (COD_EMPR = :P_COD_EMPR) AND (COD_PPLA = :P_COD_PPLA)"),
                     3, 1},
        QVariantList{}, QString()};
    EXPECT_THROW(demo->Call(QStringLiteral("EjecutarSQL"), args), EDatabaseError);
}

TEST_P(SafetyTest, ClientStatementsHaveARowAndATimeLimit) {
    const QString many = QStringLiteral(
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1001) SELECT x FROM n");
    EXPECT_TRUE(ErrorOf(*demo, QStringLiteral("DtsPTemporal"), many).contains(QStringLiteral("1000 filas")));
    const QString endless =
        GetParam() == "postgres"
            ? QStringLiteral("SELECT pg_sleep(30)")
            : QStringLiteral(
                  "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT MAX(x) FROM n");
    EXPECT_TRUE(ErrorOf(*demo, QStringLiteral("DtsPTemporal"), endless).contains(QStringLiteral("tiempo")));
    // The connection serves on afterwards.
    EXPECT_EQ(demo->Open(QStringLiteral("DtsPTemporal"),
                         QStringLiteral("SELECT NOM_TIPO FROM GN_DETID WHERE COD_EMPR = 1"), {})
                  .rows.size(),
              3);
}

INSTANTIATE_TEST_SUITE_P(Backends, SafetyTest,
                         ::testing::Values(std::string("sqlite"), std::string("postgres")),
                         servertest::BackendName);

} // namespace
