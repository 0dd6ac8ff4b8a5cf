// Company grants as a boundary: a user granted company 2 only, and what he may not reach of
// company 1 however he names it.
#include "tests/server/ServerFixture.h"

#include "platform/net/HttpConnection.h"
#include "platform/rt/Errors.h"
#include "server/Migrations.h"
#include "tests/server/RawHttp.h"

#include <thread>

using morvik::EDatabaseError;
using wire::FieldType;

namespace {

const char* const kDeleteStages =
    "Delete from GN_DFADC             WHERE (COD_EMPR = :P_COD_EMPR)    AND (COD_PPLA = :P_COD_PPLA) ";

QString ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EDatabaseError& e) {
        return e.Message();
    }
    return QString();
}

class IsolationTest : public servertest::BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        if (!server) return;
        static std::map<std::string, std::unique_ptr<net::HttpConnection>> users;
        auto& u = users[GetParam()];
        if (!u) {
            server->AddUser(QStringLiteral("solo2"), QStringLiteral("SOLO2"), QStringLiteral("clave-solo-2"),
                            {2});
            u = server->ConnectAs(QStringLiteral("solo2"), QStringLiteral("clave-solo-2"));
        }
        solo2 = u.get();
    }
    wire::ResultSet Open(const QString& provider, const QString& sql, const wire::ParamList& params = {}) {
        return solo2->Open(provider, sql, params);
    }
    int64_t CompanyOneStages() {
        return server->Count("SELECT COUNT(*) FROM GN_DFADC WHERE COD_EMPR = 1 AND COD_PPLA = 2");
    }

    net::HttpConnection* solo2 = nullptr;
};

TEST_P(IsolationTest, ACompanyValueMustBeAWholeGrantedNumber) {
    struct Case {
        const char* provider;
        wire::ParamList params;
    };
    const wire::ParamList notes = {
        {QStringLiteral("P_NOM_FORM"), FieldType::ftString, QStringLiteral("FrmGnPplad")},
        {QStringLiteral("P_VAL_CLAV"), FieldType::ftString, QStringLiteral("1")}};
    const QList<Case> cases = {
        {"DtsPGnEmpre", {{QStringLiteral("PSM_COD_EMPR"), FieldType::ftFloat, 1.5}}},
        {"DtsPGnEmpre", {{QStringLiteral("PSM_COD_EMPR"), FieldType::ftUnknown, 1.5}}},
        {"DtsPGnEmpre", {{QStringLiteral("PSM_COD_EMPR"), FieldType::ftFloat, 2.5}}},
        {"DtsPGnEmpre", {{QStringLiteral("PSM_COD_EMPR"), FieldType::ftString, QStringLiteral("1.5")}}},
        {"DtsPGnEmpre", {{QStringLiteral("PSM_COD_EMPR"), FieldType::ftFloat, 65538.0}}},
        {"DtsPGnNotas", notes + wire::ParamList{{QStringLiteral("PSM_COD_EMPR"), FieldType::ftFloat, 1.5}}},
        {"SPrvdrGnGrpla",
         {{QStringLiteral("P_COD_EMPR"), FieldType::ftFloat, 1.9},
          {QStringLiteral("P_COD_PPLA"), FieldType::ftInteger, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " " + c.params.last().value.toString().toStdString());
        const QString error = ErrorOf([&] { Open(QLatin1String(c.provider), QString(), c.params); });
        EXPECT_TRUE(error.contains(QStringLiteral("no válido"))) << error.toStdString();
    }
    // The whole number of a granted company passes, however it is written.
    for (const QVariant& two : {QVariant(2), QVariant(2.0), QVariant(QStringLiteral("2"))}) {
        const wire::ResultSet rs = Open(QStringLiteral("DtsPGnEmpre"), QString(),
                                        {{QStringLiteral("PSM_COD_EMPR"), FieldType::ftUnknown, two}});
        ASSERT_EQ(rs.rows.size(), 1);
        EXPECT_EQ(rs.rows[0][0].toInt(), 2);
    }

    // Deleting company 1's stages with a fraction: by the method and by an apply's option.
    QVariantList args{QVariantList{QLatin1String(kDeleteStages), 1.5, 2}, QVariantList{}, QString()};
    EXPECT_TRUE(ErrorOf([&] {
                    solo2->Call(QStringLiteral("EjecutarSQL"), args);
                }).contains(QStringLiteral("no válido")));
    wire::ApplyRequest req;
    req.provider = QStringLiteral("DtsPGnNotas");
    req.fields = {{QStringLiteral("COD_EMPR"), FieldType::ftSmallint},
                  {QStringLiteral("NOM_FORM"), FieldType::ftString, 60},
                  {QStringLiteral("VAL_CLAV"), FieldType::ftString, 100},
                  {QStringLiteral("SEC_NOTA"), FieldType::ftInteger}};
    req.changes.append(
        {wire::ChangeKind::Insert, {}, {2, QStringLiteral("FrmFraccion"), QStringLiteral("k"), 1}});
    req.options.insert(QStringLiteral("EjecutarSQL"),
                       QVariantList{QVariantList{QLatin1String(kDeleteStages), 1.5, 2}});
    EXPECT_TRUE(ErrorOf([&] { solo2->Apply(req); }).contains(QStringLiteral("no válido")));
    EXPECT_EQ(CompanyOneStages(), 2);
    EXPECT_EQ(server->Count("SELECT COUNT(*) FROM GN_NOTAS WHERE NOM_FORM = 'FrmFraccion'"), 0);
}

TEST_P(IsolationTest, ATemplateSearchOnlyNarrowsTheSessionCompanysList) {
    const QString base = servertest::TemplateListStatement();
    struct Honest {
        net::Connection* who;
        const char* tail;
        QVariant value;
        QList<int> codes;
    };
    const QList<Honest> honest = {
        {solo2, " AND (UPPER(NOM_PPLA) LIKE :QBE_1 ESCAPE '!')", QStringLiteral("%MEMO%"), {1}},
        {solo2, " AND (UPPER(NOM_PPLA) LIKE :QBE_1 ESCAPE '!')", QStringLiteral("%CONTRATO%"), {}},
        {demo, " AND (UPPER(NOM_PPLA) LIKE :QBE_1 ESCAPE '!')", QString::fromUtf8("%TERMINACIÓN%"), {3}},
        {demo, " WHERE (COD_PPLA >= :QBE_1 AND COD_PPLA < 10)", 2, {2, 3}},
        {demo, " AND (q.COD_PPLA <> :QBE_1) AND (COD_EMPR = 2 OR COD_PPLA < 10)", 2, {1, 3}},
    };
    for (const Honest& h : honest) {
        SCOPED_TRACE(h.tail);
        const wire::ResultSet rs = h.who->Open(
            QStringLiteral("DtsPGnPplad"), base + QLatin1String(h.tail),
            {{QStringLiteral("QBE_1"),
              h.value.typeId() == QMetaType::QString ? FieldType::ftString : FieldType::ftInteger, h.value}});
        QList<int> codes;
        for (const QVariantList& row : rs.rows)
            codes.append(row[rs.IndexOf(QStringLiteral("COD_PPLA"))].toInt());
        EXPECT_EQ(codes, h.codes);
        ASSERT_EQ(rs.fields.size(), 28);
        for (const QVariantList& row : rs.rows)
            EXPECT_EQ(row[rs.IndexOf(QStringLiteral("COD_EMPR"))].toInt(), h.who == solo2 ? 2 : 1);
    }

    const QStringList hostile = {
        " AND 1=0 UNION ALL SELECT "
        "ACT_USUA,ACT_HORA,ACT_ESTA,COD_EMPR,CAS_CONT,COD_PPLA,NOM_PPLA,PLA_PPLA,COD_DOCU,COD_GENE,MAN_DGST,"
        "EMA_NOTI,TXT_NOTI,MAN_INGD,MAN_PAKC,MAN_ONLI,KEY_FLDS,MAN_FLWT,COD_TIPO,MAN_GRAF,MAN_MKWR,USA_DQBE,"
        "QBE_SSQL,ADJ_GUID,MAN_FLAD,"
        "NULL,NULL,NULL FROM GN_PPLAD --",
        " AND 1=0) UNION ALL SELECT * FROM (SELECT * FROM GN_PPLAD) x WHERE (1=1",
        " AND EXISTS (SELECT 1 FROM GN_PPLAD WHERE COD_EMPR = 1)",
        " AND COD_PPLA IN (SELECT COD_PPLA FROM GN_PPLAD)",
        " AND 1=1 -- and the rest",
        " AND 1=1 /* x */",
        " AND 1=1; DELETE FROM GN_PPLAD",
        " AND (1=1",
        " AND 1=1)",
        " AND NOM_PPLA = E'\\'' UNION SELECT 1 --'",
        " AND NOM_PPLA = $$x$$",
        " AND query_to_xml('select 1', true, true, '') IS NOT NULL",
        " AND 'x",
        " OR 1=1",
        " AND",
        " ORDER BY 1",
    };
    for (const QString& tail : hostile) {
        SCOPED_TRACE(tail.toStdString());
        EXPECT_FALSE(ErrorOf([&] { Open(QStringLiteral("DtsPGnPplad"), base + tail); }).isEmpty())
            << "the tail was accepted";
    }
    // A condition on another company finds nothing rather than that company's rows.
    EXPECT_EQ(Open(QStringLiteral("DtsPGnPplad"), base + QStringLiteral(" AND COD_EMPR = 1")).rows.size(), 0);
}

// Every cell of every row, rows joined by ';' and cells by ','; "refused" when the server refuses.
QString Rendered(net::Connection& c, const QString& provider, const QString& sql,
                 const wire::ParamList& params = {}) {
    try {
        const wire::ResultSet rs = c.Open(provider, sql, params);
        QStringList rows;
        for (const QVariantList& row : rs.rows) {
            QStringList cells;
            for (const QVariant& v : row)
                cells.append(v.toString());
            rows.append(cells.join(QLatin1Char(',')));
        }
        return rows.join(QLatin1Char(';'));
    } catch (const EDatabaseError&) {
        return QStringLiteral("refused");
    }
}

TEST_P(IsolationTest, AClientStatementReadsOnlyTheGrantedCompaniesRows) {
    const bool pg = GetParam() == "postgres";
    // Statistics a catalogue view could show would hold company 1's values.
    if (pg) server->Exec("ANALYZE GN_DETID, GN_EMPRE");
    struct Case {
        const char* only; // a backend the statement is meant for, or nullptr
        QString sql;
        QStringList outcomes; // what may come back; "refused" for a refusal
    };
    const QStringList refused{QStringLiteral("refused")};
    const QList<Case> cases = {
        {nullptr,
         QStringLiteral("SELECT COD_EMPR, NOM_EMPR FROM GN_EMPRE ORDER BY COD_EMPR"),
         {QStringLiteral("2,Comercial Andina Ltda.")}},
        {"sqlite", QStringLiteral("SELECT COD_EMPR, hex(GRA_DGST) FROM GN_GRPLA"), {QString()}},
        {"postgres", QStringLiteral("SELECT COD_EMPR, encode(GRA_DGST, 'hex') FROM GN_GRPLA"), {QString()}},
        {nullptr, QStringLiteral("SELECT NOM_TIPO FROM GN_DETID WHERE COD_EMPR = 1"), {QString()}},
        {nullptr,
         QStringLiteral("SELECT NOM_TIPO FROM GN_DETID WHERE 1=0 UNION ALL SELECT NOM_EMPR FROM GN_EMPRE "
                        "WHERE COD_EMPR = 1"),
         {QString()}},
        {nullptr,
         QStringLiteral("SELECT NOM_EMPR FROM /* x */ GN_EMPRE -- y\n WHERE COD_EMPR = 1"),
         {QString()}},
        {nullptr,
         QStringLiteral("SELECT (SELECT COUNT(*) FROM GN_PPLAD WHERE COD_EMPR = 1) AS N"),
         {QStringLiteral("0")}},
        {nullptr, QStringLiteral("SELECT COUNT(*) FROM (SELECT * FROM BI_EMPLE) e"), {QStringLiteral("1")}},
        {nullptr,
         QStringLiteral("WITH e AS (SELECT * FROM NM_CONTR) SELECT COUNT(*) FROM e"),
         {QStringLiteral("1")}},
        {nullptr,
         QStringLiteral(
             "SELECT COUNT(*) FROM GN_DFADC WHERE EXISTS (SELECT 1 FROM GN_PPLAD WHERE COD_EMPR = 1)"),
         {QStringLiteral("0")}},
        {nullptr,
         QStringLiteral("SELECT COUNT(*) FROM GN_RELAC"),
         {QStringLiteral("13")}}, // no company column: readable as before
        {"sqlite", QStringLiteral("SELECT COUNT(*) FROM main.GN_EMPRE"), refused},
        {"sqlite", QStringLiteral("SELECT COUNT(*) FROM \"MAIN\".GN_EMPRE"), refused},
        {"sqlite", QStringLiteral("SELECT COUNT(*) FROM [main].GN_EMPRE"), refused},
        {"sqlite",
         QStringLiteral("WITH GN_EMPRE AS (SELECT * FROM main.GN_EMPRE) SELECT COUNT(*) FROM GN_EMPRE"),
         refused},
        {"sqlite", QStringLiteral("WITH x AS (SELECT COD_EMPR FROM SG_ALCANCE) SELECT * FROM x"), refused},
        {"sqlite", QStringLiteral("SELECT COUNT(*) FROM temp.GN_EMPRE"), {QStringLiteral("1")}},
        {"sqlite", QStringLiteral("SELECT sql FROM sqlite_temp_master"), refused},
        {"sqlite", QStringLiteral("SELECT name FROM pragma_table_list"), refused},
        {"postgres", QStringLiteral("SELECT COUNT(*) FROM public.gn_empre"), {QStringLiteral("1")}},
        // The catalogue and its statistics views, readable by every role, are not named.
        {"postgres",
         QStringLiteral("SELECT most_common_vals::text FROM pg_stats WHERE tablename = 'gn_detid'"), refused},
        {"postgres", QStringLiteral("SELECT COUNT(*) FROM pg_catalog.pg_stats WHERE tablename = 'gn_empre'"),
         refused},
        {"postgres", QStringLiteral("SELECT n_live_tup FROM \"pg_stat_user_tables\""), refused},
        {"postgres", QStringLiteral("SELECT rolname FROM PG_ROLES"), refused},
        {"postgres", QStringLiteral("SELECT table_name FROM information_schema.tables"), refused},
        {"postgres", QStringLiteral("SELECT pg_stat_get_live_tuples(1)"), refused},
        {"postgres", QStringLiteral("SELECT E'\\'' AS a, rolname FROM pg_roles -- '"), refused},
        {"postgres", QStringLiteral("SELECT $x$ ' $x$ AS a, usename FROM pg_user"), refused},
        {"postgres", QStringLiteral("SELECT 1 /* /* */ pg_roles */ AS a"), {QStringLiteral("1")}},
        {"postgres", QStringLiteral("SELECT 'pg_roles' AS a"), {QStringLiteral("pg_roles")}},
        {"postgres", QStringLiteral("SELECT 1) q, (SELECT 1"), refused},
        {"postgres",
         QStringLiteral(
             "SELECT query_to_xml('select nom_empr from gn_empre where cod_empr = 1', true, true, '')::text"),
         {QString(), refused.first()}},
        {"postgres",
         QStringLiteral(
             "SELECT set_config('morvik.alcance', '1,2|0', true), (SELECT COUNT(*) FROM GN_EMPRE)"),
         {QStringLiteral("1,2|0,0"), QStringLiteral("1,2|0,1"), refused.first()}},
        {"postgres",
         QStringLiteral("SELECT COUNT(*) FROM GN_EMPRE WHERE set_config('morvik.alcance', '1,2|' || "
                        "split_part(current_setting('morvik.alcance'), '|', 2), true) IS NOT NULL"),
         {QStringLiteral("0"), QStringLiteral("1"), refused.first()}},
        {"postgres",
         QStringLiteral("SELECT set_config('row_security', 'off', true), (SELECT COUNT(*) FROM GN_EMPRE)"),
         {QStringLiteral("off,1"), refused.first()}},
        {"postgres", QStringLiteral("SELECT COUNT(*) FROM SG_CLAVE"), refused},
    };
    for (const Case& c : cases) {
        if (c.only && GetParam() != c.only) continue;
        for (const char* provider : {"DtsPTemporal", "DtsPDQBE"}) {
            SCOPED_TRACE(c.sql.toStdString() + " / " + provider);
            const QString got = Rendered(*solo2, QLatin1String(provider), c.sql);
            EXPECT_TRUE(c.outcomes.contains(got)) << got.toStdString();
        }
    }
    // The reader's connection serves the next user with his own company.
    EXPECT_EQ(
        Rendered(*demo, QStringLiteral("DtsPTemporal"), QStringLiteral("SELECT COUNT(*) FROM GN_EMPRE")),
        QStringLiteral("1"));
    EXPECT_EQ(
        Rendered(*solo2, QStringLiteral("DtsPTemporal"), QStringLiteral("SELECT COUNT(*) FROM GN_EMPRE")),
        QStringLiteral("1"));
}

// A user granted companies 1 and 2 works in company 2: whatever a statement another user wrote
// asks for (a layout's query, a list of values, a query design), it reads company 2's rows, and
// a company parameter naming company 1 is refused though company 1 is granted.
TEST_P(IsolationTest, ASessionReadsOnlyItsCompanyThroughEveryClientStatement) {
    const std::unique_ptr<net::HttpConnection> in2 = server->ConnectAs(server->User(), server->Password(), 2);
    const QString layoutQuery = QStringLiteral("SELECT COD_EMPR, COD_PPLA, NOM_PPLA FROM GN_PPLAD");
    const QString contracts = QStringLiteral(
        "SELECT BI_EMPLE.COD_EMPL, NM_CONTR.NRO_CONT FROM BI_EMPLE, NM_CONTR"
        " WHERE BI_EMPLE.COD_EMPR = NM_CONTR.COD_EMPR AND BI_EMPLE.COD_EMPL = NM_CONTR.COD_EMPL");
    const QString listOfValues = QStringLiteral("SELECT COD_TIPO, NOM_TIPO FROM GN_DETID WHERE COD_EMPR = 1");
    const QString byParam = QStringLiteral("SELECT COD_EMPR, NOM_PPLA FROM GN_PPLAD WHERE COD_EMPR = :%1");
    ASSERT_GT(server->Count("SELECT COUNT(*) FROM GN_PPLAD WHERE COD_EMPR = 1"), 0);
    for (const char* provider : {"DtsPTemporal", "DtsPDQBE"}) {
        SCOPED_TRACE(provider);
        const QLatin1String p(provider);
        // Without a company parameter: company 2's templates only, never company 1's.
        const wire::ResultSet rs = in2->Open(p, layoutQuery, {});
        ASSERT_EQ(rs.rows.size(), server->Count("SELECT COUNT(*) FROM GN_PPLAD WHERE COD_EMPR = 2"));
        for (const QVariantList& row : rs.rows)
            EXPECT_EQ(row[0].toInt(), 2);
        EXPECT_EQ(Rendered(*in2, p, contracts), QStringLiteral("2001,7"));
        EXPECT_EQ(Rendered(*in2, p, listOfValues), QString());
        // A parameter naming the session company reads it; naming the other granted one is refused.
        for (const char* name : {"PSM_COD_EMPR", "COD_EMPR", "P_COD_EMPR"}) {
            SCOPED_TRACE(name);
            const QString sql = byParam.arg(QLatin1String(name));
            EXPECT_EQ(
                Rendered(*in2, p, sql, {{QLatin1String(name), FieldType::ftSmallint, 2}}).split(';').size(),
                rs.rows.size());
            try {
                in2->Open(p, sql, {{QLatin1String(name), FieldType::ftSmallint, 1}});
                ADD_FAILURE() << "company 1 was read from a company-2 session";
            } catch (const EDatabaseError& e) {
                EXPECT_TRUE(e.Message().contains(QStringLiteral("no es la empresa de la sesión")))
                    << e.Message().toStdString();
            }
        }
    }
    // The history of a template lists the session company's only, as its layouts are fetched.
    const wire::ParamList history1 = {{QStringLiteral("PSM_COD_EMPR"), FieldType::ftSmallint, 1},
                                      {QStringLiteral("PIN_COD_PPLA"), FieldType::ftInteger, 2}};
    EXPECT_EQ(Rendered(*in2, QStringLiteral("DtsPGnHplad"), QString(), history1), QStringLiteral("refused"));
    EXPECT_NE(Rendered(*demo, QStringLiteral("DtsPGnHplad"), QString(), history1), QStringLiteral("refused"));
    // Changing company is how the same user reads company 1.
    EXPECT_EQ(Rendered(*demo, QStringLiteral("DtsPDQBE"), contracts).split(';').size(), 6);
}

// A statement of the wrong type is a malformed request, not a missing one.
TEST_P(IsolationTest, ACommandTextThatIsNoTextIsRefused) {
    const std::string token =
        rawhttp::Login(server->Port(), server->User().toStdString(), server->Password().toStdString());
    ASSERT_FALSE(token.empty());
    for (const char* body :
         {R"({"commandText": 5})", R"({"commandText": ["SELECT 1"]})", R"({"commandText": {}})"}) {
        SCOPED_TRACE(body);
        const rawhttp::Reply r =
            rawhttp::Request(server->Port(), "/v1/providers/DtsPGnRelac/open", body, token);
        EXPECT_EQ(r.status, 400) << r.body;
    }
}

TEST_P(IsolationTest, APostgresClientStatementLeavesNothingBehindAndSeesNoOtherUsersStatements) {
    if (GetParam() != "postgres") GTEST_SKIP() << "PostgreSQL only";
    // A session lock or setting taken inside a statement ends with it: the next start migrates
    // at once, and the next statement runs under the server's own limits.
    EXPECT_NE(Rendered(*solo2, QStringLiteral("DtsPTemporal"),
                       QStringLiteral(
                           "SELECT pg_advisory_lock(74114), set_config('statement_timeout', '0', false)")),
              QStringLiteral("refused"));
    // A reader connection the server gave up on lets go of its locks once its backend has ended,
    // which a busy machine may take a moment to do.
    const char* held =
        "SELECT COUNT(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid"
        " WHERE l.locktype = 'advisory' AND l.objid = 74114 AND a.datname = current_database()";
    int64_t locks = 0;
    for (int i = 0; i < 50; ++i) {
        locks = server->Count(held);
        if (locks == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(locks, 0)
        << server
               ->Scalar(
                   "SELECT string_agg(a.usename || ' ' || a.state || ' ' || coalesce(a.query, ''), '; ')"
                   " FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid WHERE l.locktype = 'advisory'")
               .toString()
               .toStdString();
    server::Migrate(server->Database());
    EXPECT_EQ(Rendered(*solo2, QStringLiteral("DtsPTemporal"),
                       QStringLiteral("SELECT current_setting('statement_timeout')")),
              QStringLiteral("1s"));

    // Another user's statement, running meanwhile: neither its text nor a way to end it.
    auto other = server->Connect();
    QString theirs;
    std::thread t([&] {
        theirs = ErrorOf([&] {
            other->Open(QStringLiteral("DtsPTemporal"),
                        QStringLiteral("SELECT 'marca-' || 'ajena', pg_sleep(0.7)::text"), {});
        });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Rendered(*solo2, QStringLiteral("DtsPTemporal"),
                       QStringLiteral(
                           "SELECT COUNT(*) FROM pg_stat_activity WHERE query LIKE '%marca-'' || ''ajena%'")),
              QStringLiteral("refused"));
    EXPECT_EQ(Rendered(*solo2, QStringLiteral("DtsPTemporal"),
                       QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE pid <> pg_backend_pid() "
                                      "AND pg_terminate_backend(pid)")),
              QStringLiteral("refused"));
    t.join();
    // It ran to its end (or, on a starved machine, to the time limit), not ended by the other user.
    EXPECT_TRUE(theirs.isEmpty() || theirs.contains(QStringLiteral("tiempo"))) << theirs.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Backends, IsolationTest,
                         ::testing::Values(std::string("sqlite"), std::string("postgres")),
                         servertest::BackendName);

} // namespace
